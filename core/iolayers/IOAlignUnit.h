// IOAlignUnit, the I/O-stack layer that caches four 1 MiB units write-back,
// so that the layers beneath see whole-unit transfers where possible: partial
// units go through the cache, runs of whole units and the file's tail go
// straight down. One per record; not for two threads at once without the
// locking layer.
#pragma once

#include <cstdint>

#include "core/iostack/IOLayer.h"

struct FileRecord;

class IOAlignUnit {
public:
    static const System_Vessa::IOLayer kTemplate;  // flag 0x80

    static constexpr uint32_t kUnitSize = 1048576;
    static constexpr uint32_t kBufferAlignment = 65536;
    static constexpr int kSlotCount = 4;

    int64_t Size() const { return m_size; }
    int64_t StoredSize() const { return m_storedSize; }
    // The unit a slot holds (-1 = empty), most recently used first.
    int64_t SlotUnit(int slot) const { return m_slots[slot].m_unit; }
    bool SlotDirty(int slot) const { return m_slots[slot].m_dirty; }
    bool HasBuffers() const { return m_bufferBlock != nullptr; }

private:
    struct Slot {
        int64_t m_unit = -1;
        bool m_dirty = false;
        uint8_t* m_buffer = nullptr;
    };
    // The layers beneath the node the operation runs at.
    struct Beneath {
        const System_Vessa::IOLayer* m_node;
        FileRecord* m_record;
        bool Send(uint32_t code, void* buffer, int64_t offset, uint32_t* amount) const;
    };

    IOAlignUnit(int64_t size, uint32_t unitSize, uint32_t bufferAlignment);
    ~IOAlignUnit();

    static bool Open(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool Close(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool Read(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool Write(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool Flush(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool GetSize(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool SetSize(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);
    static bool ReleaseBuffers(const System_Vessa::IOLayer* node, System_Vessa::IORequest* request);

    int64_t UnitOf(int64_t offset) const;
    bool EnsureBuffers();
    void FreeBuffers();
    bool WriteBack(const Beneath& beneath, Slot& slot);
    bool FlushAll(const Beneath& beneath);
    // Writes back every dirty slot whose unit overlaps [offset, offset + length).
    bool WriteBackRange(const Beneath& beneath, int64_t offset, int64_t length);
    // Empties the slots whose units lie inside [offset, offset + length).
    void DropRange(int64_t offset, int64_t length);
    void MoveToFront(int index);
    void MoveToBack(int index);
    bool GetUnit(const Beneath& beneath, int64_t unit, bool forWriting, uint8_t** buffer);
    // Reads straight from beneath after writing back what the range covers;
    // bytes beyond the stored size are zeros. *done gets the bytes read in
    // one run from the start, fewer than asked when beneath read short.
    bool ReadDirect(const Beneath& beneath, uint8_t* buffer, int64_t offset, uint32_t amount, uint32_t* done);

    int64_t m_base = 0;
    int64_t m_size;
    int64_t m_storedSize;
    uint32_t m_unitSize;
    uint32_t m_bufferAlignment;
    Slot m_slots[kSlotCount];
    void* m_bufferBlock = nullptr;
};
