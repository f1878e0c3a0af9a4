// StartArchiveChanges and WriteArchiveChanges: the first step of every
// modification (journal first, magic last) and the write-back of a modified
// archive: compaction, "(listfile)" and "(attributes)", the hash table at
// its new size, the tables, then the file size, a sync, the header and a
// sync, so that until the header lands the journal restores the old archive.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "archive/extended/BuildExtendedTables.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/HeaderWriters.h"
#include "archive/journal/WriteCacheBackup.h"
#include "archive/lookup/FileLookup.h"
#include "archive/special/AttributesFormat.h"
#include "archive/special/NameTable.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/InitializeTables.h"
#include "archive/ArcFile.h"
#include "archive/write/FileSpace.h"
#include "archive/write/HashInsert.h"
#include "archive/write/WriteBackSteps.h"
#include "archive/write/WriteChanges.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/string/Compare.h"

namespace {

// Takes an archive into its modified state and later writes it back in an order that may be
// interrupted. StartArchiveChanges loads the tables and names, saves the journal, zeroes the first
// four bytes of the file and stores WriteArchiveChanges in m_pendingCommit, which also marks the
// archive as started. WriteBack then works from m_blocks, m_hashes and m_names of the record.
// Compaction renumbers the blocks, so it must come before the list text is built and the hash
// table is rebuilt from the names. A failed write-back leaves the journal for the next open.
void DeleteJournalOf(ArchiveRecord* archive) {
    if (archive->m_journal != nullptr) {
        Korvanta::File::Close(archive->m_journal);
        archive->m_journal = nullptr;
    }
    if (archive->m_file != nullptr && archive->m_file->m_record != nullptr) {
        DeleteWriteCacheBackup(archive->m_file->m_record->m_name);
    }
}

}  // namespace

// newIndex maps old block numbers to new ones, with kHashEntryEmpty for a dropped block. The kept
// count cannot pass i, so copying forward in place overwrites no entry that is still to be read.
// With blocks 0 and 2 kept and 1 dropped, newIndex is {0, empty, 1}: a hash entry for 2 now says
// 1, and one for 1 becomes deleted.
void CompactBlockTable(ArchiveRecord* archive) {
    std::vector<BlockEntry>& blocks = archive->m_blocks;
    const auto oldCount = uint32_t(blocks.size());
    std::vector<uint32_t> newIndex(oldCount, kHashEntryEmpty);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < oldCount; ++i) {
        if ((blocks[i].m_flags & kBlockExists) != 0 || blocks[i].m_storedSize != 0) {
            newIndex[i] = kept;
            blocks[kept++] = blocks[i];
        }
    }
    blocks.resize(kept);
    for (HashEntry& entry : archive->m_hashes) {
        // The test keeps the lookup inside newIndex; an entry whose index is not that of an old
        // block stays as it is.
        if (entry.m_blockIndex < oldCount) {
            // A dropped block's slot is marked deleted and not empty, because an empty slot would
            // end a probe before it reaches names stored further along.
            entry.m_blockIndex = newIndex[entry.m_blockIndex] == kHashEntryEmpty
                                     ? kHashEntryDeleted
                                     : newIndex[entry.m_blockIndex];
        }
    }
    for (ArchiveNameEntry& name : archive->m_names) {
        if (name.m_blockIndex < oldCount) {
            // A name whose block was dropped gets kHashEntryEmpty here, and ListfileText leaves
            // such names out.
            name.m_blockIndex = newIndex[name.m_blockIndex];
        }
    }
}

namespace {

// Sorts a copy, so the order of m_names does not change. Case is ignored and equal names fall back
// to the block index: "b" of block 2, "A" of block 5 and "a" of block 1 come out as a, A, b, each
// ended by CR LF. Duplicates are kept, and no usable name gives an empty string.
std::string ListfileText(ArchiveRecord* archive) {
    std::vector<ArchiveNameEntry> names = archive->m_names;
    std::stable_sort(names.begin(), names.end(), [](const ArchiveNameEntry& a, const ArchiveNameEntry& b) {
        const int order = Korvanta::String::CompareNoCase(a.m_name, b.m_name);
        return order != 0 ? order < 0 : a.m_blockIndex < b.m_blockIndex;
    });
    std::string text;
    for (const ArchiveNameEntry& name : names) {
        if (name.m_blockIndex != kHashEntryEmpty) {
            text += name.m_name;
            text += "\r\n";
        }
    }
    return text;
}

// The size is declared when the file is created, so the text must be complete by then and must not
// change before it is written.
bool WriteListfile(ArchiveRecord* archive, const std::string& text) {
    HArcFile* file = nullptr;
    if (!ArcFileCreateFile(archive->m_handle, kListfileName, uint32_t(text.size()), kBlockCompressed,
                           &file)) {
        ReportWriteFailure("*** WriteArchiveChanges: creating listfile failed\n");
        return false;
    }
    bool ok = true;
    // An empty text skips the write but not the create, which leaves a listfile of length zero.
    if (!text.empty() && !ArcFileWriteFile(file, text.data(), uint32_t(text.size()))) {
        ReportWriteFailure("*** WriteArchiveChanges: writing listfile failed\n");
        ok = false;
    }
    // The handle is released after a failed write too; testing ok last keeps a second message from
    // following the first.
    if (!HArcFile::Release(file) && ok) {
        ReportWriteFailure("*** WriteArchiveChanges: closing listfile failed\n");
        ok = false;
    }
    return ok;
}

// Gathers one column per attribute and sets a column's flag only if some block has a value other
// than zero in it, so columns without content are not written. The checksum, time and MD5 columns
// have one row more than there are blocks, and that row stays zero. No flags at all means no
// attributes file, which counts as success.
bool WriteAttributes(ArchiveRecord* archive) {
    const size_t n = archive->m_blocks.size();
    std::vector<uint32_t> crcs(n + 1, 0);
    std::vector<uint64_t> times(n + 1, 0);
    std::vector<uint8_t> md5s(16 * (n + 1), 0);
    std::vector<uint8_t> delta((n + 7) / 8, 0);
    uint32_t flags = 0;
    for (size_t i = 0; i < n; ++i) {
        const BlockEntry& block = archive->m_blocks[i];
        crcs[i] = block.m_crc32;
        times[i] = block.m_fileTime;
        std::copy(block.m_md5, block.m_md5 + 16, md5s.begin() + 16 * i);
        flags |= block.m_crc32 != 0 ? kAttributeCRC32 : 0;
        flags |= block.m_fileTime != 0 ? kAttributeFileTime : 0;
        flags |=
            std::any_of(block.m_md5, block.m_md5 + 16, [](uint8_t b) { return b != 0; }) ? kAttributeMD5 : 0;
        // Bits run from the high end of each byte: block 0 is 0x80 of byte 0, and block 10 is 0x80
        // >> 2 = 0x20 of byte 1.
        if (block.m_deltaFlag) {
            delta[i / 8] |= uint8_t(0x80 >> (i % 8));
            flags |= kAttributeDelta;
        }
    }
    if (flags == 0) {
        return true;
    }
    const uint64_t size = 8 + 4 * (n + 1) + 8 * (n + 1) + 16 * (n + 1) + (n + 7) / 8;
    HArcFile* file = nullptr;
    // The create call takes a 32-bit size, so a larger total is refused before the cast could cut
    // it.
    if (size > UINT32_MAX ||
        !ArcFileCreateFile(archive->m_handle, kAttributesName, uint32_t(size), kBlockCompressed, &file)) {
        ReportWriteFailure("*** WriteAttributeFile: creating attributes file failed\n");
        return false;
    }
    const uint32_t head[2] = {kAttributesVersion, flags};
    bool ok = true;
    // A failed write only clears ok. The columns after it are still tried, and control still
    // reaches the Release below.
    auto write = [&](const void* data, size_t length, const char* failure) {
        if (!ArcFileWriteFile(file, data, uint32_t(length))) {
            ReportWriteFailure(failure);
            ok = false;
        }
    };
    write(head, sizeof head, "*** WriteAttributeFile: writing attributes file header failed\n");
    if (flags & kAttributeCRC32) {
        write(crcs.data(), 4 * crcs.size(),
              "*** WriteAttributeFile: writing attributes file CRC block failed\n");
    }
    if (flags & kAttributeFileTime) {
        write(times.data(), 8 * times.size(),
              "*** WriteAttributeFile: writing attributes file time block failed\n");
    }
    if (flags & kAttributeMD5) {
        write(md5s.data(), md5s.size(), "*** WriteAttributeFile: writing attributes file MD5 block failed\n");
    }
    if ((flags & kAttributeDelta) && !delta.empty()) {
        write(delta.data(), delta.size(),
              "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n");
    }
    if (!HArcFile::Release(file)) {
        ReportWriteFailure("*** WriteAttributeFile: closing attributes file failed\n");
        ok = false;
    }
    return ok;
}

// Applies to format versions above 1 with at least one name; otherwise there is nothing to write
// and the step succeeds. The text is the one just written as the listfile, so both describe the
// same names.
bool WriteExtendedTables(ArchiveRecord* archive, const std::string& text) {
    if (archive->m_header.m_formatVersion <= 1 || text.empty()) {
        return true;
    }
    if (!BuildExtendedTables(archive, false)) {
        return false;
    }
    // Failing to enter the names is not an error of the write-back: the hash entry table is
    // dropped and the block entry table is written without it.
    if (!LoadListfileIntoHashEntryTable(archive, text.data(), text.size(), false)) {
        archive->m_hashEntryTable.Reset();
    }
    if (archive->m_hashEntryTable && !WriteHashEntryTable(archive)) {
        return false;
    }
    return !archive->m_blockEntryTable || WriteBlockEntryTable(archive);
}

// Turns a step refused by the hook into a reported failure, so each caller only has to return
// false.
bool PassStep(WriteBackStep step, const char* failure) {
    if (NoteWriteBackStep(step)) {
        return true;
    }
    ReportWriteFailure(failure);
    return false;
}

bool WriteBack(ArchiveRecord* archive) {
    // New names are entered with the archive's current locale and platform, so both are set to
    // zero before the special files are created.
    archive->m_locale = 0;
    archive->m_platform = 0;
    archive->m_checksumFlags = kAttributeCRC32;
    BuildFreeRegionMap(archive);
    CompactBlockTable(archive);
    BuildFreeRegionMap(archive);
    // Taken after compaction, so names of dropped blocks are left out, and before the listfile is
    // created, so it is not built from a list that creation has changed. The extended tables use
    // the same text further down.
    const std::string text = ListfileText(archive);
    if (!WriteListfile(archive, text) || !WriteAttributes(archive)) {
        return false;
    }
    if (!PassStep(WriteBackStep::kSpecialFilesWritten,
                  "*** WriteArchiveChanges: stopped after the special files step\n")) {
        return false;
    }
    // The special files have added their blocks by now, so the count that sets the hash table size
    // includes them. Creating a file after this point would make the tables out of date.
    if (!RebuildHashTable(archive, HashTableSizeFor(archive->m_blocks.size())) ||
        !WriteExtendedTables(archive, text) || !WriteHashTable(archive)) {
        return false;
    }
    bool needsHiBlock = false;
    // These two come last because they set the archive size to the end of what they wrote; a table
    // placed after them would lie outside the recorded size. The hi-block table is written only if
    // some block position needs more than 32 bits.
    if (!WriteBlockTable(archive, &needsHiBlock, true) ||
        (needsHiBlock && !WriteExtendedBlockTable(archive, true))) {
        return false;
    }
    if (!PassStep(WriteBackStep::kTablesWritten,
                  "*** WriteArchiveChanges: stopped after the tables step\n")) {
        return false;
    }
    // Everything the new header points at is on disk before the header is.
    const uint64_t archiveSize = archive->m_header.m_archiveSize64;
    // The file is not made shorter than the configured minimum: a minimum of 1000 and an archive
    // of 600 bytes give 1000.
    const uint64_t fileSize = std::max<uint64_t>(uint64_t(archive->m_minimumFileSize), archiveSize);
    if (archive->m_sizeFileOnCommit && !HArcFile::SetSize(archive->m_file, fileSize)) {
        ReportWriteFailure("*** WriteArchiveChanges: setting archive size failed\n");
        return false;
    }
    if (!HArcFile::Flush(archive->m_file)) {
        ReportWriteFailure("*** WriteArchiveChanges: flushing archive failed\n");
        return false;
    }
    if (!PassStep(WriteBackStep::kDataSynced,
                  "*** WriteArchiveChanges: stopped after the data sync step\n")) {
        return false;
    }
    if (!WriteArchiveHeader(archive)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing archive header failed\n");
        return false;
    }
    if (!PassStep(WriteBackStep::kHeaderWritten,
                  "*** WriteArchiveChanges: stopped after the header step\n")) {
        return false;
    }
    // The first flush covered the data and tables; this one covers the header, so success is not
    // answered while the header may still be in a cache.
    if (!HArcFile::Flush(archive->m_file)) {
        ReportWriteFailure("*** WriteArchiveChanges: flushing archive failed\n");
        return false;
    }
    if (!PassStep(WriteBackStep::kHeaderSynced,
                  "*** WriteArchiveChanges: stopped after the header sync step\n")) {
        return false;
    }
    return true;
}

}  // namespace

// A null or read-only archive is refused. The steps that can fail without touching the file come
// first, and each failure after AcquireNameList releases the name list again.
bool StartArchiveChanges(ArchiveRecord* archive) {
    if (archive == nullptr || (archive->m_flags & kArchiveFlagWritable) == 0) {
        return false;
    }
    // A pending commit means that an earlier call went through the steps below, so they are not
    // repeated for later changes. A record without a file has no header to journal or zero.
    if (archive->m_file == nullptr || archive->m_pendingCommit != nullptr) {
        return true;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    // Tables that did not load read as an empty archive: writing that back
    // would lose every file the damaged tables still describe.
    if (!InitializeTables(archive)) {
        return false;
    }
    // The write-back rebuilds the hash table from the names: without every
    // name it could not, so the archive is left as it is.
    if (!AcquireNameList(archive)) {
        ReleaseNameList(archive);
        std::fprintf(stderr, "*** BeginArchiveChanges: the listfile of \"%s\" is incomplete\n",
                     archive->m_name);
        return false;
    }
    // Has to precede the first write to the archive, since zeroing the magic destroys part of the
    // state the journal must bring back.
    if (!SaveWriteCacheBackup(archive, true)) {
        ReleaseNameList(archive);
        ReportWriteFailure("*** BeginArchiveChanges: saving the write-cache journal failed\n");
        return false;
    }
    // Nothing has been written to the archive yet, so a refusal here can drop the journal along
    // with the name list.
    if (!NoteWriteBackStep(WriteBackStep::kJournalSaved)) {
        ReleaseNameList(archive);
        DeleteJournalOf(archive);
        return false;
    }
    // Called before the removals below, while the special files still have their entries.
    ComputeDataEnd(archive, archive->m_header.m_headerSize);
    // WriteBack creates the listfile and attributes again from the record. It creates no
    // signature, so a signed archive loses its signature when modified.
    for (const char* name : {kAttributesName, kSignatureName, kListfileName}) {
        RemoveFileEntry(archive, name, -1);
    }
    const uint32_t zero = 0;
    if (!HArcFile::Write(archive->m_file, &zero, 0, sizeof zero)) {
        ReleaseNameList(archive);
        DeleteJournalOf(archive);
        ReportWriteFailure("*** BeginArchiveChanges: invalidating the header failed\n");
        return false;
    }
    if (!NoteWriteBackStep(WriteBackStep::kMagicZeroed)) {
        // The magic is gone: the journal stays for the next open to restore it.
        ReleaseNameList(archive);
        return false;
    }
    // Set last, so a start that failed earlier is not taken for a finished one by the test at the
    // top.
    archive->m_pendingCommit = &WriteArchiveChanges;
    return true;
}

// The clean-up runs whatever WriteBack answers, and the release here pairs with the
// AcquireNameList in StartArchiveChanges. A holder that remains after it is only warned about and
// does not change the result.
bool WriteArchiveChanges(ArchiveRecord* archive) {
    const bool ok = WriteBack(archive);
    ReleaseNameList(archive);
    if (archive->m_listfileState.m_holders > 0) {
        std::fputs("*** WriteArchiveChanges: listfile was Acquired more than Released\n", stderr);
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // It applies to the same versions that get extended tables.
    if (archive->m_header.m_formatVersion > 1) {
        std::vector<BlockEntry>().swap(archive->m_blocks);
        std::vector<HashEntry>().swap(archive->m_hashes);
    }
    if (!ok) {
        // The journal stays: the next open restores the archive.
        archive->m_pendingCommit = nullptr;
    }
    return ok;
}
