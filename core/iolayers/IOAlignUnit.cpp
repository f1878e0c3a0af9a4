// IOAlignUnit: the unit cache, its write-backs, and the layer operations.
#include "core/iolayers/IOAlignUnit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/CoreTesting.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

using namespace System_Vessa;

namespace {

// Both values are read once, when a record is opened, and copied into its state. A later change
// therefore does not disturb units already cached by an open record.
std::atomic<uint32_t> g_unitSize{IOAlignUnit::kUnitSize};
std::atomic<uint32_t> g_bufferAlignment{IOAlignUnit::kBufferAlignment};

void ReportRangeError() {
    Korvanta::File::PushError(Korvanta::File::kErrorRange, "IOAlignUnit::Read - Range Error",
                              Korvanta::File::kOriginCoreFile);
}

// Undoes an open that succeeded beneath when this layer cannot set up its own state; the result is
// dropped because the open is already failing.
void CloseBeneath(const IOLayer* node, FileRecord* record) {
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = record;
    PassDown(node, &close);
}

// The part of [offset, offset + length) that lies below limit, as a length.
int64_t Below(int64_t limit, int64_t offset, int64_t length) {
    // With limit 100, offset 64 and length 64 this gives 36; an offset at or past the limit gives
    // 0, never a negative length.
    return std::clamp<int64_t>(limit - offset, 0, length);
}

}  // namespace

// Zero for either value restores its default. The alignment has to be a power of two, since
// EnsureBuffers rounds addresses with a bit mask.
void SetIOAlignUnitGeometryForTesting(uint32_t unitSize, uint32_t bufferAlignment) {
    g_unitSize.store(unitSize ? unitSize : IOAlignUnit::kUnitSize);
    g_bufferAlignment.store(bufferAlignment ? bufferAlignment : IOAlignUnit::kBufferAlignment);
}

// The two sizes start equal and then part: m_size counts bytes that exist only in the cache, while
// m_storedSize tells how far the layers beneath hold data.
IOAlignUnit::IOAlignUnit(int64_t size, uint32_t unitSize, uint32_t bufferAlignment)
    : m_size(size), m_storedSize(size), m_unitSize(unitSize), m_bufferAlignment(bufferAlignment) {}

IOAlignUnit::~IOAlignUnit() {
    FreeBuffers();
}

// A request of its own goes down, so the caller's request keeps its offset and count. The amount
// that comes back is capped at what was asked, so callers can subtract it from their length
// without wrapping.
bool IOAlignUnit::Beneath::Send(uint32_t code, void* buffer, int64_t offset, uint32_t* amount) const {
    IORequest request{};
    request.m_code = code;
    request.m_record = m_record;
    request.m_buffer = buffer;
    request.m_offset = offset;
    request.m_count = *amount;
    bool done = PassDown(m_node, &request);
    *amount = std::min(request.m_count, *amount);
    return done;
}

// Rounds down to the start of the unit: with 1048576-byte units, offset 2500000 gives 2 * 1048576
// = 2097152.
int64_t IOAlignUnit::UnitOf(int64_t offset) const {
    return m_base + (offset - m_base) / m_unitSize * m_unitSize;
}

bool IOAlignUnit::EnsureBuffers() {
    if (m_bufferBlock) {
        return true;
    }
    // The spare alignment - 1 bytes leave room to move the first unit up to an aligned address.
    // With the defaults that is 65536 + 4 * 1048576 - 1 = 4259839 bytes.
    size_t size = size_t{m_bufferAlignment} + size_t{kSlotCount} * m_unitSize - 1;
    m_bufferBlock =
        Korvanta::Memory::Allocate(size, Korvanta::Memory::kZeroFill, __FILE__, __LINE__, "IOAlignUnit");
    if (!m_bufferBlock) {
        return false;
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(m_bufferBlock) + m_bufferAlignment - 1) &
                        ~uintptr_t{m_bufferAlignment - 1};
    for (int i = 0; i < kSlotCount; ++i) {
        // Each slot owns its stretch of the block through this pointer, so reordering slots moves
        // the pointers and not the cached bytes.
        m_slots[i] = Slot{-1, false, reinterpret_cast<uint8_t*>(aligned) + size_t{m_unitSize} * i};
    }
    return true;
}

// Nothing is written back here, so callers that want to keep dirty units must run FlushAll first.
void IOAlignUnit::FreeBuffers() {
    Korvanta::Memory::Free(m_bufferBlock);
    m_bufferBlock = nullptr;
    for (Slot& slot : m_slots) {
        slot = Slot{};
    }
}

// Empty and unmodified slots count as success. A failed or short write leaves the slot dirty, so a
// later flush tries it again.
bool IOAlignUnit::WriteBack(const Beneath& beneath, Slot& slot) {
    if (!slot.m_dirty || slot.m_unit < 0) {
        return true;
    }
    // The write stops at the file's size, so the zeros that pad the last unit do not lengthen the
    // file. At size 1500000 the unit at 1048576 writes 451424 bytes.
    int64_t length = Below(m_size, slot.m_unit, m_unitSize);
    if (length > 0) {
        uint32_t written = static_cast<uint32_t>(length);
        if (!beneath.Send(kIOWrite, slot.m_buffer, slot.m_unit, &written) || written < length) {
            return false;
        }
        m_storedSize = std::max(m_storedSize, slot.m_unit + length);
    }
    slot.m_dirty = false;
    return true;
}

bool IOAlignUnit::FlushAll(const Beneath& beneath) {
    if (!m_bufferBlock) {
        return true;
    }
    // Sorting sends the write-backs down in ascending file order. It replaces the recency order of
    // the slots, and empty ones (-1) come first.
    std::stable_sort(m_slots, m_slots + kSlotCount,
                     [](const Slot& a, const Slot& b) { return a.m_unit < b.m_unit; });
    bool all = true;
    for (Slot& slot : m_slots) {
        // WriteBack stands before the &&, so one failure does not keep the remaining slots from
        // being written.
        all = WriteBack(beneath, slot) && all;
    }
    return all;
}

bool IOAlignUnit::WriteBackRange(const Beneath& beneath, int64_t offset, int64_t length) {
    for (Slot& slot : m_slots) {
        // Both ranges are half-open, so a unit that merely touches an end of the range is left
        // alone.
        if (slot.m_unit >= 0 && slot.m_unit < offset + length && slot.m_unit + m_unitSize > offset &&
            !WriteBack(beneath, slot)) {
            return false;
        }
    }
    return true;
}

void IOAlignUnit::DropRange(int64_t offset, int64_t length) {
    // Going from the back matters: MoveToBack shifts only the slots behind i, which have been
    // visited already, so none is skipped.
    for (int i = kSlotCount - 1; i >= 0; --i) {
        Slot& slot = m_slots[i];
        // A unit covered only in part stays, since its other bytes may exist nowhere but in the
        // cache.
        if (slot.m_unit >= offset && slot.m_unit + m_unitSize <= offset + length) {
            slot.m_unit = -1;
            slot.m_dirty = false;
            MoveToBack(i);
        }
    }
}

void IOAlignUnit::MoveToFront(int index) {
    std::rotate(m_slots, m_slots + index, m_slots + index + 1);
}

void IOAlignUnit::MoveToBack(int index) {
    std::rotate(m_slots + index, m_slots + index + 1, m_slots + kSlotCount);
}

// Finds the unit in the cache or loads it, then puts its slot in front. The returned buffer holds
// this unit only until a later call reuses the slot, so callers copy at once.
bool IOAlignUnit::GetUnit(const Beneath& beneath, int64_t unit, bool forWriting, uint8_t** buffer) {
    if (!EnsureBuffers()) {
        return false;
    }
    int index = 0;
    while (index < kSlotCount && m_slots[index].m_unit != unit) {
        ++index;
    }
    // A miss reuses the last slot. Its old unit is written back before the buffer is overwritten,
    // and if that fails the slot keeps its unit and its data.
    if (index == kSlotCount) {
        index = kSlotCount - 1;
        Slot& slot = m_slots[index];
        if (!WriteBack(beneath, slot)) {
            return false;
        }
        // The slot is marked empty before the read, so a failed read cannot leave a half-filled
        // buffer listed under either unit.
        slot.m_unit = -1;
        slot.m_dirty = false;
        // Bytes the layers beneath do not deliver, short reads included, are zeros.
        uint32_t got = static_cast<uint32_t>(Below(m_storedSize, unit, m_unitSize));
        if (got > 0 && !beneath.Send(kIORead, slot.m_buffer, unit, &got)) {
            return false;
        }
        std::memset(slot.m_buffer + got, 0, m_unitSize - got);
        slot.m_unit = unit;
    }
    MoveToFront(index);
    if (forWriting) {
        m_slots[0].m_dirty = true;
    }
    *buffer = m_slots[0].m_buffer;
    return true;
}

bool IOAlignUnit::ReadDirect(const Beneath& beneath, uint8_t* buffer, int64_t offset, uint32_t amount,
                             uint32_t* done) {
    // Reading past a unit whose write-back failed would hand out stale bytes.
    if (!WriteBackRange(beneath, offset, amount)) {
        return false;
    }
    // Only the part below the stored size is asked for. With 300 bytes wanted and 200 stored, a
    // full read adds 100 zeros and reports 300, while a read of 150 reports just 150.
    uint32_t stored = static_cast<uint32_t>(Below(m_storedSize, offset, amount));
    if (stored > 0) {
        uint32_t got = stored;
        if (!beneath.Send(kIORead, buffer, offset, &got)) {
            return false;
        }
        if (got < stored) {
            *done = got;
            return true;
        }
    }
    std::memset(buffer + stored, 0, amount - stored);
    *done = amount;
    return true;
}

// The layers beneath open first because the size query needs an open file. If that query or the
// allocation fails, they are closed again so that no open file is left behind.
bool IOAlignUnit::Open(const IOLayer* node, IORequest* request) {
    if (!PassDown(node, request)) {
        return false;
    }
    FileRecord* record = request->m_record;
    IORequest size{};
    size.m_code = kIOGetSize;
    size.m_record = record;
    IOAlignUnit* state = nullptr;
    if (PassDown(node, &size) && size.m_offset >= 0) {
        state = new (std::nothrow) IOAlignUnit(size.m_offset, g_unitSize.load(), g_bufferAlignment.load());
    }
    if (!state) {
        CloseBeneath(node, record);
        return false;
    }
    record->m_alignment = state;
    return true;
}

// Cached data goes down while the file is still open. The state is deleted and the close passed on
// even if the flush failed, and the result reports either failure.
bool IOAlignUnit::Close(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    bool flushed = true;
    if (IOAlignUnit* state = record->m_alignment) {
        flushed = state->FlushAll(Beneath{node, record});
        delete state;
        record->m_alignment = nullptr;
    }
    bool closed = PassDown(node, request);
    return flushed && closed;
}

bool IOAlignUnit::Read(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    IOAlignUnit* state = record->m_alignment;
    if (!state) {
        return false;
    }
    const int64_t offset = request->m_offset;
    if (offset < state->m_base) {
        ReportRangeError();
        return false;
    }
    // A read of no bytes succeeds even beyond the end of the file, though not below the base.
    if (request->m_count == 0) {
        return true;
    }
    // An offset equal to the size is allowed and ends as a successful read with count 0.
    if (offset > state->m_size) {
        ReportRangeError();
        return false;
    }
    const uint32_t wanted =
        static_cast<uint32_t>(std::min<int64_t>(request->m_count, state->m_size - offset));
    const int64_t end = offset + wanted;
    const Beneath beneath{node, record};
    auto* out = static_cast<uint8_t*>(request->m_buffer);
    uint32_t done = 0;
    int64_t position = offset;
    // The count is set again only on success, so a failure in a later step reports no bytes even
    // if some were already copied.
    request->m_count = 0;

    // An unaligned start is served from the cache up to the end of its unit. After this step
    // either all is done or position lies on a unit boundary.
    if (wanted > 0 && state->UnitOf(position) != position) {
        int64_t unit = state->UnitOf(position);
        uint8_t* data = nullptr;
        if (!state->GetUnit(beneath, unit, false, &data)) {
            return false;
        }
        uint32_t part = static_cast<uint32_t>(std::min<int64_t>(wanted, unit + state->m_unitSize - position));
        std::memcpy(out, data + (position - unit), part);
        done = part;
        position += part;
    }
    if (done < wanted && end == state->m_size) {
        // The file's tail goes straight down.
        uint32_t got = 0;
        if (!state->ReadDirect(beneath, out + done, position, wanted - done, &got)) {
            return false;
        }
        request->m_count = done + got;
        return true;
    }
    if (wanted - done >= state->m_unitSize) {
        // Rounds down to whole units: of 2500000 bytes left, 2097152 go straight into the caller's
        // buffer and 402848 are left for the cache.
        uint32_t whole = (wanted - done) / state->m_unitSize * state->m_unitSize;
        uint32_t got = 0;
        if (!state->ReadDirect(beneath, out + done, position, whole, &got)) {
            return false;
        }
        done += got;
        position += got;
        // Reading on after a gap would make the count wrong, so a short read ends here with the
        // bytes that are contiguous from the start.
        if (got < whole) {
            request->m_count = done;
            return true;
        }
    }
    // Less than one unit is left and it ends before the file does, so the whole unit is cached for
    // the reads that may follow.
    if (done < wanted) {
        uint8_t* data = nullptr;
        if (!state->GetUnit(beneath, position, false, &data)) {
            return false;
        }
        std::memcpy(out + done, data, wanted - done);
        done = wanted;
    }
    request->m_count = done;
    return true;
}

bool IOAlignUnit::Write(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    IOAlignUnit* state = record->m_alignment;
    const int64_t offset = request->m_offset;
    const uint32_t count = request->m_count;
    int64_t end = 0;
    // The end is computed with an overflow check first, so the position arithmetic below cannot
    // pass the 64-bit range.
    if (!state || offset < state->m_base || __builtin_add_overflow(offset, int64_t{count}, &end)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const Beneath beneath{node, record};
    const auto* in = static_cast<const uint8_t*>(request->m_buffer);
    uint32_t done = 0;
    int64_t position = offset;

    // GetUnit loads the unit before the copy, so the bytes around the written part survive when
    // the whole unit is written back.
    if (state->UnitOf(position) != position) {
        int64_t unit = state->UnitOf(position);
        uint8_t* data = nullptr;
        if (!state->GetUnit(beneath, unit, true, &data)) {
            return false;
        }
        uint32_t part = static_cast<uint32_t>(std::min<int64_t>(count, unit + state->m_unitSize - position));
        std::memcpy(data + (position - unit), in, part);
        done = part;
        position += part;
        // The size must grow with each cached part, since WriteBack cuts its write at m_size and
        // would leave out bytes beyond it.
        state->m_size = std::max(state->m_size, position);
    }
    if (count - done >= state->m_unitSize) {
        uint32_t whole = (count - done) / state->m_unitSize * state->m_unitSize;
        // Cached copies of these units are about to be out of date; a dirty one kept here would
        // later be written over the new data.
        state->DropRange(position, whole);
        uint32_t written = whole;
        // The request has one buffer pointer for both directions, hence the const_cast.
        if (!beneath.Send(kIOWrite, const_cast<uint8_t*>(in + done), position, &written) || written < whole) {
            // On failure the count covers the leading part already in the cache plus what was
            // written beneath.
            request->m_count = done + written;
            return false;
        }
        done += whole;
        position += whole;
        state->m_size = std::max(state->m_size, position);
        // A direct write raises both sizes, whereas the cached parts raise only m_size until
        // WriteBack has stored them.
        state->m_storedSize = std::max(state->m_storedSize, position);
    }
    if (done < count) {
        uint8_t* data = nullptr;
        if (!state->GetUnit(beneath, position, true, &data)) {
            return false;
        }
        std::memcpy(data, in + done, count - done);
        state->m_size = std::max(state->m_size, end);
    }
    return true;
}

// The flush is passed down even when a write-back failed, so whatever did reach the layers beneath
// is still flushed.
bool IOAlignUnit::Flush(const IOLayer* node, IORequest* request) {
    IOAlignUnit* state = request->m_record->m_alignment;
    bool flushed = !state || state->FlushAll(Beneath{node, request->m_record});
    bool passed = PassDown(node, request);
    return flushed && passed;
}

// Answered here without asking beneath, where the size can lag behind while new bytes wait in
// dirty slots.
bool IOAlignUnit::GetSize(const IOLayer*, IORequest* request) {
    IOAlignUnit* state = request->m_record->m_alignment;
    if (!state) {
        return false;
    }
    request->m_offset = state->m_size;
    return true;
}

bool IOAlignUnit::SetSize(const IOLayer* node, IORequest* request) {
    IOAlignUnit* state = request->m_record->m_alignment;
    const int64_t size = request->m_offset;
    if (!state || size < state->m_base) {
        return false;
    }
    if (state->m_bufferBlock && size < state->m_size) {
        // Back to front again, because MoveToBack reorders the slots behind i.
        for (int i = kSlotCount - 1; i >= 0; --i) {
            Slot& slot = state->m_slots[i];
            if (slot.m_unit < 0) {
                continue;
            }
            // Units wholly past the new end are dropped unwritten, as their bytes no longer belong
            // to the file.
            if (slot.m_unit >= size) {
                slot.m_unit = -1;
                slot.m_dirty = false;
                state->MoveToBack(i);
            } else if (slot.m_unit + state->m_unitSize > size) {
                // The cut-off part of the unit that holds the new end is cleared, so growing the
                // file again shows zeros. At size 100, bytes 100 to the end of unit 0 are cleared.
                std::memset(slot.m_buffer + (size - slot.m_unit), 0, slot.m_unit + state->m_unitSize - size);
            }
        }
    }
    state->m_size = size;
    // Bytes beyond the new size are gone beneath too; reading them back
    // after the file grows again must give zeros, not what was there.
    state->m_storedSize = std::min(state->m_storedSize, size);
    return PassDown(node, request);
}

bool IOAlignUnit::ReleaseBuffers(const IOLayer* node, IORequest* request) {
    IOAlignUnit* state = request->m_record->m_alignment;
    if (state) {
        // Dirty units are written back first: dropping them would lose data.
        if (!state->FlushAll(Beneath{node, request->m_record})) {
            return false;
        }
        // The next access that needs the cache allocates the block again through EnsureBuffers;
        // the sizes stay known meanwhile.
        state->FreeBuffers();
    }
    return PassDown(node, request);
}

// clang-format off
constinit const IOLayer IOAlignUnit::kTemplate = MakeIOLayer(kLayerAlignment, {
    {kIOOpen, IOAlignUnit::Open},
    {kIOClose, IOAlignUnit::Close},
    {kIORead, IOAlignUnit::Read},
    {kIOWrite, IOAlignUnit::Write},
    {kIOFlush, IOAlignUnit::Flush},
    {kIOGetSize, IOAlignUnit::GetSize},
    {kIOSetSize, IOAlignUnit::SetSize},
    {kIOReleaseBuffers, IOAlignUnit::ReleaseBuffers},
});
// clang-format on
