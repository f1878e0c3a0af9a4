// Frame collectors over the platform's backtrace code: the return addresses
// of the calling thread or of another thread of the process, and the
// faulting-instruction word that a signal handler records for them.
#pragma once

#include <cstdint>

#include "platform/FrameWalk.h"
#include "platform/ThreadSuspension.h"

namespace System_StackCrawl {

// Option: walk the calling thread with the plain frame-pointer walk.
constexpr uint32_t kCollectPlainWalk = 0x2;
// Frames asked of the backtrace code at most.
constexpr uint32_t kMaxCollectedFrames = 256;

// The address of the instruction a signal interrupted (0 when none).
void SetFaultingInstruction(uint64_t address);
void SetFaultingInstruction32(uint32_t address);
uint64_t FaultingInstruction();

// Stores in addresses the pcs of the frames of the thread (0 for the calling
// thread), without the collector's own frames and passing over skip more, at
// most *count of them; *count becomes the number stored. Another thread is
// suspended while its stack is read. False when its frames could not be had.
bool CollectFrames(uint32_t options, uintptr_t* addresses, uint32_t* count,
                   Korvanta::Platform::ThreadId thread, uint32_t skip);
// CollectFrames for the calling thread; the first address stored (skip 0) is
// in its caller.
bool CollectOwnFrames(uint32_t options, uintptr_t* addresses, uint32_t* count, uint32_t skip);

// The plain frame-pointer walk of the calling thread, from this function's
// own frame; *count becomes the number of records stored (at most max).
void WalkOwnFrames(Korvanta::Platform::FrameRecord* frames, uint32_t max, uint32_t* count);

}  // namespace System_StackCrawl
