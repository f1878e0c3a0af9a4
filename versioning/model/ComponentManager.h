// The products the component manager (versioning/Versioning.h) knows: their
// program codes and the builders of their component blueprints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/lock/Mutex.h"
#include "versioning/blueprints/ComponentBlueprint.h"
#include "versioning/Versioning.h"

namespace Version {

// The four product ids: 0 the first game, 1 and 2 the second (2 its test
// flavour), 3 the third.
constexpr uint32_t kProductCount = 4;

// "Ald", "Q2", "Q2", "M3" by product id.
extern const char* const ProgramCodes[kProductCount];

using BlueprintBuilder = void (*)(uint32_t productId, ComponentBlueprints* list);
extern const BlueprintBuilder BlueprintBuilders[kProductCount];

}  // namespace Version
