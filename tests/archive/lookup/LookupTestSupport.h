// Helpers for the lookup tests: fixture archives opened the way the open
// calls open them, views and directory archives on top, records whose
// classic tables are set in memory, and a fixture that insists every test
// leaves the handle table empty.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/extended/ExtendedTableHooks.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/OpenArchive.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/TableHooks.h"
#include "core/error/ErrorState.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/memory/Buffers.h"
#include "core/string/Copy.h"

namespace LookupTest {

inline ArchiveRecord* Get(ArchiveHandle handle) {
    return GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), false);
}

inline void Close(ArchiveHandle handle) {
    EXPECT_TRUE(ArcFileCloseArchive(handle));
}

inline ArchiveRecord* NewRecord(const char* name, int32_t priority, uint32_t flags) {
    ArchiveRecord* record = AllocateArchiveRecord();
    record->m_priority = priority;
    record->m_serial = NextArchiveSerial();
    record->m_flags = flags;
    Korvanta::String::Copy(record->m_name, name, sizeof record->m_name);
    return record;
}

// The archive file at path opened and scanned; 0 when that fails.
inline ArchiveHandle OpenFixture(const std::string& path, uint32_t flags = 0, int32_t priority = 0) {
    ArchiveRecord* record = NewRecord(path.c_str(), priority, flags);
    uint32_t slot = 0;
    if (!System_Vessa::OpenFileHandle(path.c_str(), 0, nullptr, &record->m_file) ||
        !AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    ArchiveHandle handle = 0;
    if (!OpenArchive(record, flags, &handle)) {
        ReleaseArchivePtr(record);
        return 0;
    }
    NoteArchiveOpen(record, false);
    return handle;
}

// The same over the bytes of an archive held in memory; the buffer must
// outlive the archive.
inline ArchiveHandle OpenFixtureBytes(const std::vector<uint8_t>& bytes, Korvanta::Util::HeapBuffer* buffer,
                                      uint32_t flags = 0) {
    if (!buffer->SetSize(bytes.size())) {
        return 0;
    }
    std::copy(bytes.begin(), bytes.end(), buffer->Data());
    ArchiveRecord* record = NewRecord("memory archive", 0, flags);
    uint32_t slot = 0;
    if (!System_Vessa::CreateMemoryFileHandle(&record->m_file, buffer) ||
        !AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    ArchiveHandle handle = 0;
    if (!OpenArchive(record, flags, &handle)) {
        ReleaseArchivePtr(record);
        return 0;
    }
    NoteArchiveOpen(record, false);
    return handle;
}

// A view of a sub-directory ("Data\\") of a file archive.
inline ArchiveHandle OpenView(ArchiveHandle parentHandle, const char* prefix, int32_t priority = 0) {
    ArchiveRecord* parent = Get(parentHandle);
    ArchiveRecord* record = NewRecord(parent->m_name, priority, parent->m_flags);
    record->m_file = HArcFile::Make(parent->m_file->m_record);
    record->m_viewPrefix = prefix;
    uint32_t slot = 0;
    if (!AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    record->m_parent = parentHandle;
    AddArchiveRef(parent);
    NoteArchiveOpen(record, false);
    return record->m_handle;
}

// A directory used as an archive: no file, the folder as prefix.
inline ArchiveHandle OpenDirectory(const std::string& folder, int32_t priority = 0) {
    ArchiveRecord* record = NewRecord("", priority, 0);
    record->m_viewPrefix = folder + "/";
    uint32_t slot = 0;
    if (!AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    NoteArchiveOpen(record, false);
    return record->m_handle;
}

// A record over a memory file whose classic tables are the given vectors,
// already loaded.
inline ArchiveHandle OpenInMemory(std::vector<HashEntry> hashes, std::vector<BlockEntry> blocks,
                                  uint16_t locale = 0, uint8_t platform = 0, int32_t priority = 0) {
    ArchiveRecord* record = NewRecord("memory", priority, 0);
    record->m_hashes = std::move(hashes);
    record->m_blocks = std::move(blocks);
    record->m_header.m_hashTableEntries = uint32_t(record->m_hashes.size());
    record->m_header.m_blockTableEntries = uint32_t(record->m_blocks.size());
    record->m_locale = locale;
    record->m_platform = platform;
    record->m_tablesLoaded = 1;
    uint32_t slot = 0;
    if (!System_Vessa::CreateMemoryFileHandle(&record->m_file, nullptr) ||
        !AllocateArchiveSlot(record, &slot)) {
        FreeArchiveRecord(record);
        return 0;
    }
    NoteArchiveOpen(record, false);
    return record->m_handle;
}

constexpr HashEntry kEmptyEntry = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFF, 0xFF, 0xFFFFFFFF};

inline HashEntry EntryFor(const char* name, uint32_t blockIndex, uint16_t locale = 0, uint8_t platform = 0) {
    return {System_Vessa::HashFileName(name, 1),
            System_Vessa::HashFileName(name, 2),
            locale,
            platform,
            0,
            blockIndex};
}

inline size_t StartOf(const char* name, size_t tableSize) {
    return System_Vessa::HashFileName(name, 0) & (tableSize - 1);
}

inline BlockEntry ExistingBlock(uint64_t position, uint32_t flags = 0x80000000u) {
    BlockEntry entry{};
    entry.m_position = position;
    entry.m_storedSize = entry.m_fileSize = 10;
    entry.m_flags = flags;
    return entry;
}

inline uint32_t BusySlots() {
    uint32_t busy = 0;
    for (const ArchiveHandleSlot& slot : GetArchiveLibraryState().m_slots) {
        if (slot.m_refCount.load() != 0 || slot.m_record.load() != nullptr) {
            ++busy;
        }
    }
    return busy;
}

// One GetFileBlockEntry call with every output asked for; the record's
// reference is released when the answer goes.
struct Answer {
    int32_t m_status = -1;
    ArchiveHandle m_handle = 0;
    ArchiveRecord* m_record = nullptr;
    int32_t m_blockIndex = -1;
    std::string m_diskPath;

    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { ReleaseArchivePtrIfAny(m_record); }
};

inline void Lookup(Answer* answer, ArchiveHandle handle, const char* name, uint32_t flags = 0,
                   const uint8_t* md5 = nullptr, int64_t position = -1) {
    char path[kLookupNameSize] = {};
    answer->m_handle = 0x1234;  // cleared by the call
    answer->m_blockIndex = 99;
    answer->m_status =
        GetFileBlockEntry(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), name, md5, flags,
                          &answer->m_handle, &answer->m_record, &answer->m_blockIndex, path,
                          uint32_t(uint64_t(position)), uint32_t(uint64_t(position) >> 32));
    answer->m_diskPath = path;
}

inline void ClearErrorChain() {
    Korvanta::File::SetErrorChain(nullptr);
}

// The newest message on the calling thread's chain, "" for none.
inline std::string NewestError() {
    const Korvanta::File::ErrorRecord* record = Korvanta::File::GetErrorChain();
    return record != nullptr && record->m_message != nullptr ? record->m_message : "";
}

class LookupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BusySlots(), 0u);
        ClearErrorChain();
        // Other tests stand their own in; the library's are the ones under test.
        RegisterExtendedTableHooks(GetExtendedTableSupport());
    }
    void TearDown() override { EXPECT_EQ(BusySlots(), 0u) << "a test left archives or references behind"; }
};

}  // namespace LookupTest
