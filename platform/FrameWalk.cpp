// Frame-pointer walk over own-memory reads; a return address at the
// signal-return trampoline leads through the kernel's saved ucontext.
#include "platform/FrameWalk.h"

#include <ucontext.h>

#include <cstddef>
#include <cstring>

#include "platform/SafeMemoryRead.h"

#if !defined(__x86_64__)
#error "the frame walk is written for x86-64"
#endif

namespace Korvanta::Platform {
namespace {

constexpr uint64_t kLowestAddress = 4096;

// mov $15, %rax; syscall (rt_sigreturn)
constexpr uint8_t kSigreturnTrampoline[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x05};

bool IsSigreturnTrampoline(uint64_t pc) {
    uint8_t code[sizeof(kSigreturnTrampoline)];
    return SafeReadMemory(pc, code, sizeof(code)) &&
           std::memcmp(code, kSigreturnTrampoline, sizeof(code)) == 0;
}

bool IsCodeAddress(uint64_t pc) {
    uint8_t byte;
    return pc >= kLowestAddress && SafeReadMemory(pc, &byte, 1);
}

}  // namespace

size_t WalkFrames(uint64_t pc, uint64_t fp, FrameRecord* frames, size_t max, uint32_t options) {
    size_t count = 0;
    uint32_t flags = 0;
    uint64_t below = 0;  // the next frame pointer must lie above this
    while (count < max) {
        FrameRecord& record = frames[count++];
        record = {pc, fp, flags};
        if (!IsCodeAddress(pc)) {
            record.m_flags |= kFrameBad;
            break;
        }
        if (fp < kLowestAddress || fp % sizeof(uint64_t) != 0 || fp <= below) {
            break;
        }
        uint64_t link[2];  // saved frame pointer, return address
        if (!SafeReadMemory(fp, link, sizeof(link))) {
            break;
        }
        flags = 0;
        below = fp;
        // A handler's frame pointer is followed by the trampoline's address
        // and then the ucontext the kernel saved.
        if ((options & kWalkSignalFrames) && IsSigreturnTrampoline(link[1])) {
            greg_t registers[NGREG];
            const uint64_t context = fp + 2 * sizeof(uint64_t);
            if (SafeReadMemory(context + offsetof(ucontext_t, uc_mcontext.gregs), registers,
                               sizeof(registers))) {
                record.m_flags |= kFrameBeforeSignal;
                pc = uint64_t(registers[REG_RIP]);
                fp = uint64_t(registers[REG_RBP]);
                flags = kFrameSignalHandler;
                below = 0;  // the handler may have run on another stack
                continue;
            }
        }
        fp = link[0];
        pc = link[1];
    }
    return count;
}

__attribute__((noinline)) size_t WalkCurrentThreadFrames(FrameRecord* frames, size_t max, uint32_t options) {
    const auto* own = static_cast<const uint64_t*>(__builtin_frame_address(0));
    const uint64_t callerPc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    return WalkFrames(callerPc, own[0], frames, max, options);
}

}  // namespace Korvanta::Platform
