// Frame walks over the platform's frame-pointer walk, and the crawl that
// stops every other thread to walk it from its stopped registers.
#include <algorithm>
#include <cstring>

#include "core/crash/CrashReport.h"
#include "platform/FrameWalk.h"
#include "platform/ThreadSuspension.h"

namespace Korvanta::Debug {
namespace {

// Turns platform frame records into StackFrame lists, for the calling thread or from captured
// registers. WalkStackFrames and CrawlThreads go through WalkThreadFrames, which adds the thread
// id and the frame limit and calls WalkFrames. A walk of the calling thread also sees these
// helpers' own frames, so each noinline layer adds one to the skip count; inlining one or adding
// another shifts the first frame listed.
constexpr uint32_t kMaxWalkSteps = 256;
constexpr size_t kMaxListedThreads = 1024;

}  // namespace

// Reports the caller's state, which is why it must stay a real call. The frame address points at
// the saved frame pointer with the return address above it, so the caller's stack pointer is 16
// bytes higher.
__attribute__((noinline)) void GetCurrentFrame(uint64_t* pc, uint64_t* fp, uint64_t* sp) {
    const auto* own = static_cast<const uint64_t*>(__builtin_frame_address(0));
    *pc = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    *fp = own[0];
    *sp = reinterpret_cast<uint64_t>(own) + 2 * sizeof(uint64_t);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) uint32_t WalkFrames(StackFrame* frames, uint32_t max, const RegisterDump* dump,
                                              uint32_t skip) {
    uint64_t pc, fp, sp;
    uint32_t first = skip;
    // A stopped thread without a frame pointer still has its pc to list.
    if (dump != nullptr && (dump->m_framePointer != 0 || dump->m_instructionPointer != 0)) {
        pc = dump->m_instructionPointer;
        fp = dump->m_framePointer;
        sp = dump->m_stackPointer;
    } else {
        // Step 0 is this function itself.
        GetCurrentFrame(&pc, &fp, &sp);
        first = skip + 1;
    }
    Platform::FrameRecord records[kMaxWalkSteps];
    // Skipped frames use up steps too, so they are added to the limit: first 3 and max 64 ask for
    // 67. The sum is 64-bit so that a large max cannot wrap before the cap of 256 applies.
    const uint32_t wanted = std::min<uint64_t>(kMaxWalkSteps, uint64_t(first) + max);
    const size_t found = Platform::WalkFrames(pc, fp, records, wanted, Platform::kWalkSignalFrames);
    uint32_t stored = 0;
    for (size_t step = first; step < found && stored < max; ++step) {
        // A bad record ends the list, since later steps are reached through it.
        if (records[step].m_flags & Platform::kFrameBad) {
            break;
        }
        StackFrame& frame = frames[stored++];
        std::memset(&frame, 0, sizeof(frame));
        frame.m_pc = records[step].m_pc;
        frame.m_fp = records[step].m_fp;
        // Returning from the inner frame pops its saved frame pointer and return address, so this
        // frame's stack pointer lies 16 bytes above the inner frame pointer: 0x1000 gives 0x1010.
        frame.m_sp = step == 0 ? sp : records[step - 1].m_fp + 2 * sizeof(uint64_t);
    }
    asm volatile("" ::: "memory");
    return stored;
}

__attribute__((noinline)) uint32_t WalkThreadFrames(ThreadStack* stack, uint32_t max,
                                                    const RegisterDump* dump, uint32_t skip) {
    stack->m_thread = dump != nullptr ? dump->m_thread : Platform::CurrentThreadId();
    // Must match the test in WalkFrames that picks the starting point. In an own walk with skip 0,
    // step 0 is WalkFrames, step 1 is this function and step 2, its caller, is the first one
    // stored.
    const bool own = dump == nullptr || (dump->m_framePointer == 0 && dump->m_instructionPointer == 0);
    max = std::min<uint32_t>(max, kMaxStackFrames);
    stack->m_frameCount = WalkFrames(stack->m_frames, max, dump, own ? skip + 1 : skip);
    asm volatile("" ::: "memory");
    return stack->m_frameCount;
}

uint32_t WalkStackFrames(ThreadStack* stack, const RegisterDump* dump, uint32_t skip) {
    return WalkThreadFrames(stack, kMaxStackFrames, dump, skip);
}

uint32_t CrawlThreads(ThreadStack* stacks, uint32_t maxFrames, Platform::ThreadId excludedThread,
                      uint32_t /*flags*/) {
    Platform::ThreadId threads[kMaxListedThreads];
    Platform::ThreadRegisters registers[kMaxListedThreads];
    bool stopped[kMaxListedThreads];
    const size_t count = Platform::ListThreads(threads, kMaxListedThreads);
    const Platform::ThreadId self = Platform::CurrentThreadId();
    // The calling thread is left running, since it has to do the walking and resume the others.
    // From here until the resume loop, added code must not allocate or take locks: a stopped
    // thread may hold the one it needs.
    for (size_t i = 0; i < count; ++i) {
        stopped[i] = threads[i] != self && Platform::SuspendThread(threads[i], &registers[i]);
    }
    uint32_t recorded = 0;
    RegisterDump dump;
    // The caller provides room for kMaxReportThreads stacks. The excluded thread is stopped and
    // resumed like the others but gets no entry.
    for (size_t i = 0; i < count && recorded < kMaxReportThreads; ++i) {
        if (threads[i] == excludedThread || threads[i] == self) {
            continue;
        }
        ThreadStack& stack = stacks[recorded++];
        std::memset(&stack, 0, sizeof(stack));
        stack.m_thread = threads[i];
        // A thread that could not be stopped keeps its entry, with its id and no frames, because
        // its registers were not captured.
        if (stopped[i]) {
            ClearRegisterDump(&dump);
            DumpThreadRegisters(&dump, registers[i], threads[i]);
            WalkThreadFrames(&stack, maxFrames, &dump, 0);
        }
    }
    // Runs over the whole list, not just the recorded threads, because the loop above may end
    // early at the report limit.
    for (size_t i = 0; i < count; ++i) {
        if (stopped[i]) {
            Platform::ResumeThread(threads[i]);
        }
    }
    return recorded;
}

}  // namespace Korvanta::Debug
