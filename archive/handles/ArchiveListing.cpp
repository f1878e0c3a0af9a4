// Searches over all slots: the list of open handles, the handle below a
// given one, and the archive of a name and view prefix.
#include <algorithm>
#include <functional>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveSlotOps.h"
#include "core/string/Compare.h"

// Walks the slot array without a lock, so an answer is put together slot by slot while archives
// may open or close. The list and the previous-handle search read only the atomic handle words and
// take no reference, so a handle they return may already be closed. The list is cut off before it
// is sorted: with capacity 2 and archives in slots 0, 1 and 2, the third is left out even if its
// priority is the highest.
uint32_t ListOpenArchives(ArchiveHandle* handles, uint32_t capacity) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    if (handles == nullptr || capacity == 0) {
        return 0;
    }
    uint32_t count = 0;
    for (uint32_t index = 0; index < kArchiveSlotCount && count < capacity; ++index) {
        const ArchiveHandle handle = state.m_slots[index].m_handle.load();
        if (handle != kNullArchiveHandle) {
            handles[count++] = handle;
        }
    }
    std::sort(handles, handles + count, std::greater<ArchiveHandle>());
    return count;
}

// The given handle need not be live, and the comparison is strict, so feeding each answer back in
// walks downwards: with live handles 30, 20 and 10, null gives 30, 30 gives 20, and 10 gives 0.
ArchiveHandle FindPreviousArchiveHandle(uint32_t handleLow, uint32_t handleHigh) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    const ArchiveHandle limit = MakeArchiveHandle(handleLow, handleHigh);
    ArchiveHandle best = kNullArchiveHandle;
    for (const ArchiveHandleSlot& slot : state.m_slots) {
        const ArchiveHandle handle = slot.m_handle.load();
        if (handle != kNullArchiveHandle && (limit == kNullArchiveHandle || handle < limit) &&
            handle > best) {
            best = handle;
        }
    }
    return best;
}

ArchiveHandle FindArchiveByName(const char* name, const char* viewPrefix) {
    ArchiveLibraryState& state = GetArchiveLibraryState();
    const char* prefix = viewPrefix != nullptr ? viewPrefix : "";
    for (ArchiveHandleSlot& slot : state.m_slots) {
        const ArchiveHandle handle = slot.m_handle.load();
        if (handle == kNullArchiveHandle) {
            continue;
        }
        // A reference keeps the record from being freed while it is compared.
        ArchiveRecord* record = ArchiveSlots::Reference(slot, handle);
        // Without a reference the record could be freed during the comparison, so its names are
        // not read.
        if (record == nullptr) {
            continue;
        }
        const bool found = Korvanta::String::EqualNoCase(record->m_name, name) &&
                           Korvanta::String::EqualNoCase(record->m_viewPrefix.c_str(), prefix);
        // Comes after the comparison, as this may be the last reference and delete the record.
        ReleaseArchivePtr(record);
        if (found) {
            return handle;
        }
    }
    return kNullArchiveHandle;
}

ArchiveHandle FindArchiveByName(const char* name) {
    return FindArchiveByName(name, nullptr);
}
