// Each frame is read with a read that cannot fault; an unreadable frame ends
// the walk and keeps what was found (see the loop).
#include "core/symbols/CallStack.h"

#include "platform/SafeMemoryRead.h"

namespace Korvanta::Debug {

__attribute__((noinline)) bool CaptureCallStack(uintptr_t* addresses, uint32_t* count, uint32_t skip) {
    if (addresses == nullptr || count == nullptr) {
        return false;
    }
    constexpr uintptr_t kLowestAddress = 4096;
    auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uint32_t stored = 0;
    uint32_t passed = 0;
    while (stored < *count) {
        if (frame < kLowestAddress || frame % sizeof(uintptr_t) != 0) {
            break;
        }
        // The chain usually ends in library code built without frame pointers,
        // where the saved value is no frame pointer at all: there an
        // unreadable frame ends the walk like any other stop.
        uintptr_t link[2];  // the caller's frame pointer, the return address into the caller
        if (!Platform::SafeReadMemory(frame, link, sizeof(link)) || link[1] < kLowestAddress) {
            break;
        }
        if (passed < skip) {
            ++passed;
        } else {
            addresses[stored++] = link[1];
        }
        frame = link[0];
    }
    *count = stored;
    return true;
}

}  // namespace Korvanta::Debug
