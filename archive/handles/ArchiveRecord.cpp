// Making and ending archive records: zero-filled memory from the core's
// allocator, and the destructor's steps that must run before the members go.
#include "archive/handles/ArchiveRecord.h"

#include <new>

#include "archive/handles/ArchiveHooks.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "core/string/Copy.h"

ArchiveRecord::~ArchiveRecord() {
    m_blockEntryTable.Reset();
    m_hashEntryTable.Reset();
    // The lock goes first: a roll-back below replays the journal itself.
    if (m_journal != nullptr) {
        Korvanta::File::Close(m_journal);
        m_journal = nullptr;
    }
    if (m_file != nullptr) {
        if (m_pendingCommit != nullptr || m_changesDiscarded != 0) {
            // The journal is named after the file, which may go with the reference.
            char fileName[kArchiveNameSize] = {};
            if (m_file->m_record != nullptr) {
                Korvanta::String::Copy(fileName, m_file->m_record->m_name, sizeof fileName);
            }
            HArcFile::Release(m_file);
            m_file = nullptr;
            if (WriteCacheBackupRemover remover = GetWriteCacheBackupRemover()) {
                remover(fileName, m_pendingCommit == nullptr);
            }
        } else {
            HArcFile::Release(m_file);
            m_file = nullptr;
        }
    }
    m_nameList.Reset();
}

ArchiveRecord* AllocateArchiveRecord() {
    void* memory = Korvanta::Memory::Allocate(sizeof(ArchiveRecord), Korvanta::Memory::kZeroFill, __FILE__,
                                              __LINE__, "ArchiveRecord");
    if (memory == nullptr) {
        return nullptr;
    }
    return new (memory) ArchiveRecord();
}

void FreeArchiveRecord(ArchiveRecord* record) {
    if (record == nullptr) {
        return;
    }
    record->~ArchiveRecord();
    Korvanta::Memory::Free(record);
}
