// fallocate behind ReserveFileSpace.
#include "platform/FileSpace.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/PlatformTesting.h"

namespace Korvanta::Platform {
namespace {

int Fallocate(int descriptor, uint64_t size) {
    // off_t is signed; a larger size would turn negative in the cast below.
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        return EFBIG;
    }
    // fallocate refuses a length of zero with EINVAL, yet reserving nothing counts as success
    // here.
    if (size == 0) {
        return 0;
    }
    for (;;) {
        if (fallocate(descriptor, 0, 0, static_cast<off_t>(size)) == 0) {
            return 0;
        }
        // Only an interrupted call is repeated; other errors go to the caller as they are.
        if (errno != EINTR) {
            return errno;
        }
    }
}

std::atomic<int (*)(int, uint64_t)> g_reserve{&Fallocate};

}  // namespace

int ReserveFileSpace(int descriptor, uint64_t size) { return g_reserve.load()(descriptor, size); }

void SetReserveFileSpaceForTesting(int (*reserve)(int descriptor, uint64_t size)) {
    // Null puts the real call back, so the pointer that ReserveFileSpace calls is never null.
    g_reserve.store(reserve ? reserve : &Fallocate);
}

}  // namespace Korvanta::Platform
