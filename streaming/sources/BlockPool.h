// BlockPool: the process-wide pool of block buffers that downloaded blocks
// wait in until the storage thread has written them. Slots are counted, so a
// buffer is shared by its allocator and every queued write that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Korvanta::Storage {

// Bits 0 to 15 the first slot, bits 16 to 22 the slot count; 0 is no slots.
using PoolHandle = uint32_t;
constexpr int32_t kPoolSlotCount = 128;
constexpr uint32_t kPoolMaxRun = 127;
// The process's pool holds far more slots than one run, so that the storage
// thread can fall behind the download for a while (the page cache's first
// writes to a fresh file cost about as much as the download) without the
// reader having to write blocks itself.
constexpr int32_t kProcessPoolSlotCount = 2048;

inline uint32_t PoolFirstSlot(PoolHandle handle) {
    return handle & 0xffff;
}
inline uint32_t PoolSlotCount(PoolHandle handle) {
    return (handle >> 16) & 0x7f;
}
inline PoolHandle MakePoolHandle(uint32_t first, uint32_t count) {
    return count << 16 | first;
}

struct BlockPoolStats {
    uint32_t m_highestEnd = 0;
    uint32_t m_largestRun = 0;
    uint64_t m_totalAllocated = 0;
    uint32_t m_inUse = 0;
    uint32_t m_peakInUse = 0;
};

class BlockPool {
public:
    // The pool of the process, sized by the block size in force at start.
    static BlockPool& Instance();

    explicit BlockPool(int32_t slotSize, int32_t slotCount = kPoolSlotCount);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // The first run of free slots reaching the wanted size, else the longest.
    PoolHandle AllocateBest(uint32_t wanted);
    // Only a run of at least the wanted size.
    PoolHandle AllocateExact(uint32_t wanted);
    // The first run of free slots at or after the slot, at least one and at
    // most the wanted count (and kPoolMaxRun) long, ending at a used slot
    // or the pool's end; 0 when no slot there is free.
    PoolHandle FindFreeRun(uint32_t wanted, uint32_t first);
    // One more use of the slots covering the bytes from the handle's start.
    PoolHandle AddRef(PoolHandle handle, int64_t byteOffset, int64_t byteCount);
    void Release(PoolHandle handle);
    uint8_t* GetSlotAddress(PoolHandle handle);

    int32_t SlotSize() const { return m_slotSize; }
    uint32_t FreeSlots();
    BlockPoolStats Stats();

private:
    PoolHandle Allocate(uint32_t wanted, bool exact);

    std::recursive_mutex m_mutex;
    int32_t m_slotSize;
    int32_t m_slotCount;
    // Left uninitialised: a slot's pages are touched only once it is used.
    std::unique_ptr<uint8_t[]> m_memory;
    std::vector<uint8_t> m_uses;
    BlockPoolStats m_stats;
};

}  // namespace Korvanta::Storage
