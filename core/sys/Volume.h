// Korvanta::Sys size of the volume that holds the working directory.
#pragma once

#include <cstdint>

namespace Korvanta::Sys {

// Total bytes of the volume holding the working directory, found from the
// nearest existing folder on the way up when the directory itself is gone;
// 0 when it cannot be told.
uint64_t GetVolumeTotalBytes();

}  // namespace Korvanta::Sys
