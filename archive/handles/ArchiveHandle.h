// The two 32-bit words of an archive handle (archive/ArcFile.h), and how a
// slot index, a serial and a priority make one.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

// The largest priority the handle's 16-bit field holds.
constexpr int32_t kMaxArchivePriority = 65535;
// The serial counter's first value: serials stay negative for the first 2^31
// records, which keeps the low half of every high word at 0xFF80 or above.
constexpr uint32_t kFirstArchiveSerial = 0x80000000u;

inline uint32_t ArchiveHandleLow(ArchiveHandle handle) {
    return static_cast<uint32_t>(handle);
}
inline uint32_t ArchiveHandleHigh(ArchiveHandle handle) {
    return static_cast<uint32_t>(handle >> 32);
}
inline ArchiveHandle MakeArchiveHandle(uint32_t low, uint32_t high) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

inline bool IsArchivePriorityValid(int32_t priority) {
    return priority >= 0 && priority <= kMaxArchivePriority;
}

// low = (serial << 8) | slot; high = (priority << 16) | the low 16 bits of
// serial >> 24 with its sign repeated. The caller has checked the priority.
inline ArchiveHandle ComputeArchiveHandle(uint32_t slot, int32_t serial, int32_t priority) {
    const uint32_t low = (static_cast<uint32_t>(serial) << 8) | (slot & 0xFFu);
    const uint32_t high =
        (static_cast<uint32_t>(priority) << 16) | (static_cast<uint32_t>(serial >> 24) & 0xFFFFu);
    return MakeArchiveHandle(low, high);
}

inline uint32_t ArchiveHandleSlotIndex(ArchiveHandle handle) {
    return ArchiveHandleLow(handle) & 0xFFu;
}
