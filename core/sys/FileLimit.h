// Korvanta::Process open-file limit: lifts the soft limit towards the hard
// limit, at most to 10240 descriptors.
#pragma once

#include <cstdint>

namespace Korvanta::Process {

constexpr uint64_t kFileLimitCeiling = 10240;

// The soft limit asked for with a given soft and hard limit: the hard
// limit, at most 10240, and never below the soft limit already in force.
uint64_t ChooseFileSoftLimit(uint64_t soft, uint64_t hard);

// False when the limits cannot be read or the new one is refused.
bool RaiseFileLimit();

}  // namespace Korvanta::Process
