// Agent::Scoped<T>, the Agent client's counted pointer to
// Korvanta::Lock::RefCounted objects: copying one adds a reference.
#pragma once

#include "core/memory/RefCounted.h"

namespace Agent {

template <typename T>
using Scoped = Korvanta::Jobs::RefPtr<T>;

}  // namespace Agent
