// BlockPool: the process-wide pool of block buffers that downloaded blocks
// wait in until the storage thread has written them. Slots are counted, so a
// buffer is shared by its allocator and every queued write that uses it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Korvanta::Storage {

// Bits 0 to 6 the first slot, bits 7 to 13 the slot count; 0 is no slots.
using PoolHandle = uint32_t;
constexpr int32_t kPoolSlotCount = 128;
constexpr uint32_t kPoolMaxRun = 127;

inline uint32_t PoolFirstSlot(PoolHandle handle) {
    return handle & 0x7f;
}
inline uint32_t PoolSlotCount(PoolHandle handle) {
    return (handle >> 7) & 0x7f;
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

    explicit BlockPool(int32_t slotSize);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // The first run of free slots reaching the wanted size, else the longest.
    PoolHandle AllocateBest(uint32_t wanted);
    // Only a run of at least the wanted size.
    PoolHandle AllocateExact(uint32_t wanted);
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
    std::vector<uint8_t> m_memory;
    uint8_t m_uses[kPoolSlotCount] = {};
    BlockPoolStats m_stats;
};

}  // namespace Korvanta::Storage
