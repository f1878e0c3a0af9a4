// The collectors must keep their own frames (no inlining, no tail calls):
// the calling thread's walk finds CollectFrames by its frame pointer and
// passes over it and the frame after it.
#include "core/symbols/CollectFrames.h"

#include <atomic>

namespace System_StackCrawl {
namespace {

using Korvanta::Platform::FrameRecord;

// One word for the whole process, not one per thread: a later store replaces the earlier address
// for every collector.
std::atomic<uint64_t> g_faultingInstruction{0};

}  // namespace

void SetFaultingInstruction(uint64_t address) {
    g_faultingInstruction.store(address, std::memory_order_release);
}

void SetFaultingInstruction32(uint32_t address) {
    SetFaultingInstruction(uint64_t(address));
}

uint64_t FaultingInstruction() {
    return g_faultingInstruction.load(std::memory_order_acquire);
}

__attribute__((noinline)) void WalkOwnFrames(FrameRecord* frames, uint32_t max, uint32_t* count) {
    *count = uint32_t(Korvanta::Platform::WalkCurrentThreadFrames(frames, max, 0));
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) bool CollectFrames(uint32_t options, uintptr_t* addresses, uint32_t* count,
                                             Korvanta::Platform::ThreadId thread, uint32_t skip) {
    FrameRecord frames[kMaxCollectedFrames];
    // Asks for 8 records more than requested, since some are dropped below. Comparing with 248
    // first keeps the addition from overflowing: 20 becomes 28, 250 becomes 256.
    const uint32_t wanted = *count > kMaxCollectedFrames - 8 ? kMaxCollectedFrames : *count + 8;
    const bool own = thread == 0 || thread == Korvanta::Platform::CurrentThreadId();
    uint32_t found = 0;
    if (!own) {
        Korvanta::Platform::ThreadRegisters registers;
        if (!Korvanta::Platform::SuspendThread(thread, &registers)) {
            *count = 0;
            return false;
        }
        // The walk has to stay between suspend and resume, because the stack would change under it
        // once the thread runs. Code added here must not wait for a lock the stopped thread may
        // hold.
        found = uint32_t(Korvanta::Platform::WalkFrames(registers.m_pc, registers.m_fp, frames, wanted,
                                                        Korvanta::Platform::kWalkSignalFrames));
        Korvanta::Platform::ResumeThread(thread);
    } else if (options & kCollectPlainWalk) {
        WalkOwnFrames(frames, wanted, &found);
    } else {
        found = uint32_t(Korvanta::Platform::WalkCurrentThreadFrames(frames, wanted,
                                                                     Korvanta::Platform::kWalkSignalFrames));
    }
    // Trims bad records from the end only, and keeps the first record even if it is bad.
    while (found > 1 && (frames[found - 1].m_flags & Korvanta::Platform::kFrameBad)) {
        --found;
    }
    const uint64_t fault = FaultingInstruction();
    if (fault != 0 && !(options & kCollectPlainWalk)) {
        // Starts at 1 because each record is judged together with the one before it. Only the
        // first matching pair gets the recorded address.
        for (uint32_t i = 1; i < found; ++i) {
            if ((frames[i].m_flags & Korvanta::Platform::kFrameSignalHandler) &&
                (frames[i - 1].m_flags & Korvanta::Platform::kFrameBeforeSignal)) {
                frames[i].m_pc = fault;
                frames[i].m_flags &= ~Korvanta::Platform::kFrameSignalHandler;
                break;
            }
        }
    }
    uint64_t next = 0;
    if (own) {
        const auto self = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
        for (uint32_t i = 0; i < found; ++i) {
            if (frames[i].m_fp == self) {
                // Passes over this function's record and the next one. A match at index 1 starts
                // the output at 3, or at 4 with skip 1; without a match nothing but skip is passed
                // over.
                next = i + 2;
                break;
            }
        }
    }
    // The index is 64 bits wide, so a huge skip cannot wrap; it just stores nothing, and the
    // result is still true.
    next += skip;
    uint32_t stored = 0;
    for (; next < found && stored < *count; ++next) {
        addresses[stored++] = uintptr_t(frames[next].m_pc);
    }
    *count = stored;
    return true;
}

__attribute__((noinline)) bool CollectOwnFrames(uint32_t options, uintptr_t* addresses, uint32_t* count,
                                                uint32_t skip) {
    const bool collected = CollectFrames(options, addresses, count, 0, skip);
    // Keeps the call above from becoming a tail call. Without this function's own frame, the two
    // records passed over would include its caller's.
    asm volatile("" ::: "memory");
    return collected;
}

}  // namespace System_StackCrawl
