// Own-memory reads through the kernel (process_vm_readv on the own process):
// an unmapped or protected page makes the call fail, never the process.
#include "platform/SafeMemoryRead.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace Korvanta::Platform {

bool SafeReadMemory(uintptr_t address, void* out, size_t length) {
    if (length == 0) {
        return true;
    }
    if (address + length < address) {
        return false;
    }
    const pid_t self = getpid();
    auto* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    // The kernel may stop at a page boundary with a partial count; go on from
    // there so that only a truly unreadable byte fails the read.
    while (done < length) {
        iovec local{to + done, length - done};
        iovec remote{reinterpret_cast<void*>(address + done), length - done};
        const ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CanReadMemory(uintptr_t address, size_t length) {
    uint8_t chunk[256];
    while (length > 0) {
        const size_t n = length < sizeof(chunk) ? length : sizeof(chunk);
        if (!SafeReadMemory(address, chunk, n)) {
            return false;
        }
        address += n;
        length -= n;
    }
    return true;
}

}  // namespace Korvanta::Platform
