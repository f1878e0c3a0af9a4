// Helpers for the handle-table tests: records opened the way the open calls
// open them (without a file), deletions counted through the pending commit,
// and a fixture that insists every test leaves the table empty.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/error/ErrorState.h"
#include "core/string/Copy.h"

namespace HandleTest {

inline ArchiveRecord* Get(ArchiveHandle handle, bool takeReference = true) {
    return GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), takeReference);
}

inline bool Close(ArchiveHandle handle) {
    return ArcFileCloseArchive(handle);
}

struct OpenOptions {
    int32_t priority = 0;
    ArchiveCommit commit = nullptr;
    ArchiveHandle parent = 0;
    const char* viewPrefix = "";
};

// A record with a slot and one open, as the open calls leave it; a view holds
// a reference on its parent. 0 when no slot was had.
inline ArchiveHandle OpenRecord(const char* name, const OpenOptions& options = {}) {
    ArchiveRecord* record = AllocateArchiveRecord();
    if (record == nullptr) {
        return 0;
    }
    record->m_priority = options.priority;
    record->m_serial = NextArchiveSerial();
    Korvanta::String::Copy(record->m_name, name, sizeof record->m_name);
    record->m_viewPrefix = options.viewPrefix;
    uint32_t slot = 0;
    if (!AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    record->m_pendingCommit = options.commit;
    if (options.parent != 0) {
        record->m_parent = options.parent;
        AddArchiveRef(Get(options.parent, false));
    }
    NoteArchiveOpen(record, false);
    return record->m_handle;
}

inline uint32_t CountListed() {
    ArchiveHandle handles[kArchiveSlotCount];
    return ListOpenArchives(handles, kArchiveSlotCount);
}

// Slots whose count is not 0: a leaked reference or a record never deleted.
inline uint32_t CountBusySlots() {
    uint32_t busy = 0;
    for (const ArchiveHandleSlot& slot : GetArchiveLibraryState().m_slots) {
        if (slot.m_refCount.load() != 0 || slot.m_record.load() != nullptr) {
            ++busy;
        }
    }
    return busy;
}

// Counts the deletions of records that carry it as their pending commit.
inline std::atomic<int>& Deletions() {
    static std::atomic<int> count{0};
    return count;
}
inline bool CountDeletion(ArchiveRecord*) {
    Deletions().fetch_add(1);
    return true;
}
inline bool FailingCommit(ArchiveRecord*) {
    Deletions().fetch_add(1);
    return false;
}

inline int32_t ChainCode() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr ? chain->m_code : -1;
}
inline std::string ChainMessage() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr && chain->m_message != nullptr ? chain->m_message : "";
}
inline int32_t ChainOrigin() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr ? chain->m_origin : -1;
}

class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CountBusySlots(), 0u) << "an earlier test left archives behind";
        Korvanta::File::SetErrorChain(nullptr);
        Korvanta::File::SetLastError(0);
        Deletions().store(0);
    }
    void TearDown() override {
        EXPECT_EQ(CountBusySlots(), 0u) << "the test left archives or references behind";
        Korvanta::File::SetErrorChain(nullptr);
    }
};

}  // namespace HandleTest
