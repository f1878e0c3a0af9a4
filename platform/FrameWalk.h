// The platform's backtrace code: walks a chain of x86-64 frame pointers ([fp]
// the caller's frame pointer, [fp + 8] the return address) with reads that
// cannot fault, flagging bad frames and those that border on a signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Platform {

// Frame flags.
constexpr uint32_t kFrameBad = 0x1;  // the pc cannot be code: below 4096 or unreadable
// The frame the walk reached through a signal: its pc is the instruction the
// signal interrupted, taken from the context the kernel saved.
constexpr uint32_t kFrameSignalHandler = 0x2;
// The frame of the signal handler itself: the last one before the signal
// boundary, whose return address is the kernel's signal-return trampoline.
constexpr uint32_t kFrameBeforeSignal = 0x4;

struct FrameRecord {
    uint64_t m_pc;  // an address inside the frame's function
    uint64_t m_fp;  // that function's frame pointer
    uint32_t m_flags;
};

// Walk option: cross signal frames through the saved context (flagging both
// sides) instead of following the handler's frame pointer blindly.
constexpr uint32_t kWalkSignalFrames = 0x1;

// Walks from the frame (pc, fp) outwards and answers the number of records
// stored (at most max). The walk ends at a bad pc, at a frame pointer below
// 4096, misaligned, unreadable or not above the previous one (a signal
// crossing may jump anywhere), or when max records are stored.
size_t WalkFrames(uint64_t pc, uint64_t fp, FrameRecord* frames, size_t max, uint32_t options);

// The same from the caller of this function: the first record is the
// caller's own frame.
size_t WalkCurrentThreadFrames(FrameRecord* frames, size_t max, uint32_t options);

}  // namespace Korvanta::Platform
