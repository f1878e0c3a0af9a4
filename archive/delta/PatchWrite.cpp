// Writing a patch file: the first write names the patch's sizes and MD5s
// and places the file, its data behind room for the 28-byte header; Close
// writes that header and turns the block entry into the target's.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "archive/delta/DeltaFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/patch/PatchChunks.h"
#include "archive/sectors/IOHandler.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/write/FileSpace.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

void PutWord(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(value >> (8 * i));
    }
}

}  // namespace

bool DeltaFile::TakeWrittenHeader(const uint8_t* bytes, uint32_t count) {
    const Korvanta::Patch::MemoryBlock block{bytes, count};
    Korvanta::Patch::PatchSizes sizes;
    Korvanta::Patch::PatchMD5s md5s;
    if (bytes == nullptr || !Korvanta::Patch::FindPatchHeaderChunk(block, &sizes) ||
        !Korvanta::Patch::FindPatchMD5Chunk(block, &md5s)) {
        return false;
    }
    m_sourceSize = sizes.m_sourceSize;
    m_patchTargetSize = sizes.m_targetSize;
    std::memcpy(m_baseMD5, md5s.m_source, 16);
    std::memcpy(m_targetMD5, md5s.m_target, 16);
    FileRecord* record = m_record;
    ArchiveRecord* archive = record->m_archive;
    IOHandler* handler = record->m_ioHandler;
    if (archive == nullptr || handler == nullptr) {
        return false;
    }
    if (m_storedPosition < 0) {
        // Room for every byte the handler will take (up to the size the file
        // was created with), not only for this write: later writes must not
        // run into the space of the file placed next. Close gives back the
        // unused tail.
        const BlockEntry& entry = record->m_block;
        const uint64_t limit = std::max<uint64_t>({count, entry.m_fileSize, entry.m_storedSize});
        m_allocated = limit + kDeltaHeaderSize;
        // The reservation stays with the handler, which gives it back once.
        m_storedPosition = int64_t(AppendFileSpace(archive, m_allocated));
        MD5Init(&m_writtenMD5);
        m_written = 0;
    }
    record->m_block.m_position = uint64_t(m_storedPosition) + kDeltaHeaderSize;
    handler->ResetBaseOffset();
    return true;
}

void DeltaFile::NoteWritten(const void* bytes, uint32_t count) {
    MD5Update(&m_writtenMD5, bytes, count);
    m_written += count;
}

bool DeltaFile::FinishWrittenPatch() {
    FileRecord* record = m_record;
    ArchiveRecord* archive = record->m_archive;
    IOHandler* handler = record->m_ioHandler;
    if (archive == nullptr || handler == nullptr || m_written > UINT32_MAX) {
        return false;
    }
    uint8_t header[kDeltaHeaderSize] = {};
    PutWord(header, kDeltaHeaderSize);
    PutWord(header + 4, kDeltaHeaderFlags);
    PutWord(header + 8, uint32_t(m_written));
    // The MD5 of the bytes as they went down: the block entry holds it only
    // when the archive keeps MD5 attributes and the file reached its size.
    MD5Final(&m_writtenMD5, header + 12);
    record->m_block.m_position = uint64_t(m_storedPosition);
    handler->ResetBaseOffset();
    bool written = false;
    {
        // Bytes go into the archive's file one write at a time.
        std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
        written = handler->WriteUnderlying(header, 0, kDeltaHeaderSize);
    }
    if (!written) {
        return false;
    }
    // The handler's own accounting ends with what it was given, so its
    // commit leaves the entry alone.
    handler->SetFileSize(m_written);
    BlockEntry& entry = record->m_block;
    entry.m_fileSize = m_patchTargetSize;
    std::memcpy(entry.m_md5, m_targetMD5, 16);
    entry.m_storedSize = m_written + kDeltaHeaderSize;
    entry.m_flags |= kBlockExists;
    entry.m_deltaFlag = 1;
    if (record->m_blockIndex >= 0) {
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
        StoreBlockEntry(archive, uint32_t(record->m_blockIndex), entry);
    }
    TrimDataEnd(archive, uint64_t(m_storedPosition), m_allocated, entry.m_storedSize, false);
    return true;
}

}  // namespace System_Vessa
