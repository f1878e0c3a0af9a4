// Reserving a file's disk space without writing it: the fast preallocation
// of the file layer. Here fallocate; tests may swap the call to see the
// refusal of a file system that cannot reserve.
#pragma once

#include <cstdint>

namespace Korvanta::Platform {

// Reserves the space of [0, size) and extends the file to size when it is
// shorter. 0 on success, else the system error number (EOPNOTSUPP when the
// file system offers no reservation).
int ReserveFileSpace(int descriptor, uint64_t size);

}  // namespace Korvanta::Platform
