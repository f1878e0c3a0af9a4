// The table writers of a write-back: the classic hash, block and hi-block
// tables (enciphered, optionally compressed as a whole) and the extended
// hash and block tables (tagged blocks with their raw-chunk MD5s), each
// placed at the data end with its MD5 and position noted in the header.
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/create/ArchiveCreate.h"
#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedTableBlock.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/SectorSizing.h"
#include "archive/write/FileSpace.h"
#include "archive/write/WriteChanges.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"

namespace {

// Turns the record's tables into bytes, compresses them if the archive asks for it, enciphers most
// of them, writes them and notes position, stored size and MD5 in m_header, which is written to
// the file elsewhere. The order inside a writer matters: compression must see plain bytes, and the
// MD5 covers the bytes as stored. The writers share the archive's data end, so each call moves the
// place where the next table goes. The block and hi-block writers also set the archive size and
// therefore run after the others. WriteArchiveBlockTable uses those two without allocating, to
// write over the existing tables.
const CompressionPass kTablePass{System_ArcComp::kTypeZlib, 0};

// Compresses in place when asked; the stored length comes back.
bool MaybeCompress(const ArchiveRecord* archive, std::vector<uint8_t>& bytes, size_t start) {
    // start is the length of a head that must stay uncompressed: 0 for the classic tables, 12 for
    // tagged blocks. A body of less than two bytes stays plain.
    if (!archive->m_compressedTables || bytes.size() - start < 2) {
        return true;
    }
    // length goes in as the room available and comes back as the compressed length. For 1000 bytes
    // with a start of 12 it goes in as 988; if 300 comes back, the vector shrinks to 312.
    uint32_t length = uint32_t(bytes.size() - start);
    uint8_t checksum = 0;
    if (!System_ArcComp::Compress(bytes.data() + start, &length, &checksum, bytes.data() + start, length, 1,
                                  &kTablePass)) {
        return false;
    }
    bytes.resize(start + length);
    return true;
}

// The file write takes a 32-bit length, so a larger buffer is refused before the cast could cut it
// short.
bool WriteAt(ArchiveRecord* archive, const std::vector<uint8_t>& bytes, uint64_t position) {
    return bytes.size() <= UINT32_MAX &&
           HArcFile::Write(archive->m_file, bytes.data(), position, uint32_t(bytes.size()));
}

// The 32-bit field keeps the low half only: an end of 0x100000200 is noted there as 0x200.
void NoteArchiveSize(ArchiveRecord* archive, uint64_t end) {
    archive->m_header.m_archiveSize64 = end;
    archive->m_header.m_archiveSize32 = uint32_t(end);
}

}  // namespace

// The precision in "%.*s" leaves out the line end without a copy: "abc\n" has length 4 and 3
// characters are shown. Passing the line as an argument, not as the format, keeps a percent sign
// in it from being interpreted.
void ReportWriteFailure(const char* line) {
    std::fputs(line, stderr);
    const size_t length = std::strlen(line);
    const int shown = int(length > 0 && line[length - 1] == '\n' ? length - 1 : length);
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%.*s", shown, line);
}

// The header fields change only after the write has succeeded, so a failed write leaves the values
// of the previous table in them.
bool WriteHashTable(ArchiveRecord* archive) {
    const uint64_t slots = archive->m_hashes.size();
    std::vector<uint8_t> bytes(slots * sizeof(HashEntry));
    // The entries are copied as raw memory, so the layout of HashEntry is the layout in the file
    // and cannot be rearranged freely.
    std::memcpy(bytes.data(), archive->m_hashes.data(), bytes.size());
    // Space is claimed for the plain size, as the compressed size is not known yet; TrimDataEnd
    // gets both sizes once the table is written.
    const uint64_t position = AllocateFileSpace(archive, bytes.size(), false, true);
    if (!MaybeCompress(archive, bytes, 0)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing hash table failed\n");
        return false;
    }
    System_Vessa::EncryptBlock(bytes.data(), bytes.size(), System_Vessa::kHashTableKey);
    if (!WriteAt(archive, bytes, position)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing hash table failed\n");
        return false;
    }
    ArchiveHeader& header = archive->m_header;
    // Must stay after EncryptBlock, because the digest is of the enciphered bytes that are in the
    // file.
    Korvanta::Hash::MD5Digest(header.m_hashTableMD5, bytes.data(), bytes.size());
    TrimDataEnd(archive, position, slots * sizeof(HashEntry), bytes.size(), true);
    // The position is split into 32 low and 16 high bits: 0x123456789 becomes 0x23456789 and 1.
    // The entry count is the number of slots, used or not, while the stored size is the length
    // after compression.
    header.m_hashTablePosition = uint32_t(position);
    header.m_hashTablePositionHigh = uint16_t(position >> 32);
    header.m_hashTableEntries = uint32_t(slots);
    header.m_hashTableStoredSize = bytes.size();
    return true;
}

// With allocate the table gets a new place and the header is updated. Without it, the table goes
// back to the position the header already gives and has to fit there. needsHiBlock tells the
// caller whether WriteExtendedBlockTable must follow.
bool WriteBlockTable(ArchiveRecord* archive, bool* needsHiBlock, bool allocate) {
    *needsHiBlock = false;
    const std::vector<BlockEntry>& blocks = archive->m_blocks;
    std::vector<uint8_t> bytes(blocks.size() * 16);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Only the low 32 bits of a position fit here. A position of 0x180000000 is stored as
        // 0x80000000 and sets needsHiBlock; the missing 1 goes into the hi-block table.
        const uint32_t words[4] = {uint32_t(blocks[i].m_position), uint32_t(blocks[i].m_storedSize),
                                   uint32_t(blocks[i].m_fileSize), blocks[i].m_flags};
        std::memcpy(bytes.data() + 16 * i, words, sizeof words);
        *needsHiBlock = *needsHiBlock || (blocks[i].m_position >> 32) != 0;
    }
    ArchiveHeader& header = archive->m_header;
    const uint64_t plain = bytes.size();
    const uint64_t position =
        allocate ? AllocateFileSpace(archive, plain, false, true) : BlockTablePosition64(header);
    if (!MaybeCompress(archive, bytes, 0)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing block table failed\n");
        return false;
    }
    System_Vessa::EncryptBlock(bytes.data(), bytes.size(), System_Vessa::kBlockTableKey);
    // Without a new allocation, a table longer than the stored one would run into whatever follows
    // it, so it is refused before the write.
    if (!allocate && header.m_blockTableStoredSize < bytes.size()) {
        return false;
    }
    if (!WriteAt(archive, bytes, position)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing block table failed\n");
        return false;
    }
    if (allocate) {
        Korvanta::Hash::MD5Digest(header.m_blockTableMD5, bytes.data(), bytes.size());
        TrimDataEnd(archive, position, plain, bytes.size(), true);
        header.m_blockTablePosition = uint32_t(position);
        header.m_blockTablePositionHigh = uint16_t(position >> 32);
        header.m_blockTableEntries = uint32_t(blocks.size());
        header.m_blockTableStoredSize = bytes.size();
        // Makes the archive end right after this table; a hi-block table written next moves the
        // end again.
        NoteArchiveSize(archive, position + bytes.size());
    }
    // Format version 0 has no hi-block table, so a block past 4 GiB cannot be described and the
    // write fails.
    if (*needsHiBlock && header.m_formatVersion == 0) {
        ReportWriteFailure("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
        return false;
    }
    return true;
}

// Holds bits 32 to 47 of each block position, in the order of the block table, so the two must be
// written from the same unchanged m_blocks. Unlike the other tables it is neither compressed nor
// enciphered, so its stored size is always two bytes per block.
bool WriteExtendedBlockTable(ArchiveRecord* archive, bool allocate) {
    const std::vector<BlockEntry>& blocks = archive->m_blocks;
    std::vector<uint8_t> bytes(blocks.size() * 2);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto high = uint16_t(blocks[i].m_position >> 32);
        std::memcpy(bytes.data() + 2 * i, &high, sizeof high);
    }
    ArchiveHeader& header = archive->m_header;
    if (allocate) {
        header.m_hiBlockTablePosition = AllocateFileSpace(archive, bytes.size(), false, true);
    } else if (header.m_hiBlockTableStoredSize < bytes.size()) {
        return false;
    }
    if (!WriteAt(archive, bytes, header.m_hiBlockTablePosition)) {
        ReportWriteFailure("*** WriteArchiveChanges: writing extended block table failed\n");
        return false;
    }
    if (allocate) {
        Korvanta::Hash::MD5Digest(header.m_hiBlockTableMD5, bytes.data(), bytes.size());
        header.m_hiBlockTableStoredSize = bytes.size();
        NoteArchiveSize(archive, header.m_hiBlockTablePosition + bytes.size());
    }
    return true;
}

namespace {

// One tagged block: head, body (compressed when asked), enciphered from 12
// on, placed with room for its chunk MD5s, which follow it.
bool WriteTaggedBlock(ArchiveRecord* archive, std::vector<uint8_t>& bytes, uint32_t tag, uint32_t key,
                      uint64_t* positionOut, uint64_t* storedOut, uint8_t* md5Out, const char* failure) {
    // Filled in before compression, so the third word is the plain body length: a body of 500
    // bytes that shrinks to 200 still says 500 here.
    const uint32_t head[3] = {tag, 1, uint32_t(bytes.size() - kExtendedBlockHeadSize)};
    std::memcpy(bytes.data(), head, sizeof head);
    if (!MaybeCompress(archive, bytes, kExtendedBlockHeadSize)) {
        return false;
    }
    System_Vessa::EncryptBlock(bytes.data() + kExtendedBlockHeadSize, bytes.size() - kExtendedBlockHeadSize,
                               key);
    // Compression is done by now and the size is final, so no TrimDataEnd follows as it does for
    // the classic tables.
    const uint64_t position = AllocateFileSpace(archive, bytes.size(), false, false);
    *positionOut = position;
    *storedOut = bytes.size();
    // Covers the head and the enciphered body, but not the chunk MD5s written behind them.
    Korvanta::Hash::MD5Digest(md5Out, bytes.data(), bytes.size());
    if (!WriteAt(archive, bytes, position)) {
        ReportWriteFailure(failure);
        return false;
    }
    const uint32_t chunk = System_Vessa::ArchiveRawChunkSize(archive);
    // A chunk size of zero means the archive keeps no chunk MD5s, and the block is complete as
    // written.
    return chunk == 0 ||
           WriteChunkMD5s(archive->m_file, bytes.data(), position + bytes.size(), bytes.size(), chunk);
}

}  // namespace

namespace {

// One extended table: its body after the 12-byte head, then the tagged block
// with its position, stored size and MD5 noted in the header.
template <typename Table>
bool WriteExtendedTable(ArchiveRecord* archive, const Table* table,
                        bool (*save)(const Table*, uint8_t*, uint64_t), uint32_t tag, uint32_t key,
                        uint64_t* position, uint64_t* storedSize, uint8_t* md5, const char* saveFailure,
                        const char* writeFailure) {
    // A missing table is a failure here; WriteExtendedTables tests for one before it calls, so an
    // absent table does not end the write-back.
    if (table == nullptr) {
        return false;
    }
    // The first 12 bytes stay free for the head, which WriteTaggedBlock fills in once the body is
    // there.
    std::vector<uint8_t> bytes(kExtendedBlockHeadSize + table->DataSize());
    const bool saved = save(table, bytes.data() + kExtendedBlockHeadSize, table->DataSize());
    if (!saved) {
        ReportWriteFailure(saveFailure);
    }
    const bool written = WriteTaggedBlock(archive, bytes, tag, key, position, storedSize, md5, writeFailure);
    return written && saved;
}

}  // namespace

// The MD5 can go straight into the header because a byte array has no alignment to break, unlike a
// 64-bit field of a packed struct. If the block fails before it is placed, position and stored
// size are noted as zero.
bool WriteHashEntryTable(ArchiveRecord* archive) {
    // The header is packed: its fields are set from locals.
    uint64_t position = 0;
    uint64_t stored = 0;
    const bool ok = WriteExtendedTable(archive, archive->m_hashEntryTable.Get(), &SaveHashEntryTableToBuffer,
                                       kHashEntryTableTag, System_Vessa::kExtendedHashTableKey, &position,
                                       &stored, archive->m_header.m_hetTableMD5,
                                       "*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n",
                                       "*** WriteArchiveChangesNew: writing hash table failed\n");
    archive->m_header.m_hetTablePosition = position;
    archive->m_header.m_hetTableStoredSize = stored;
    return ok;
}

// Takes the same path as WriteHashEntryTable, with its own tag, key and header fields, and needs
// the locals for the same reason.
bool WriteBlockEntryTable(ArchiveRecord* archive) {
    uint64_t position = 0;
    uint64_t stored = 0;
    const bool ok = WriteExtendedTable(archive, archive->m_blockEntryTable.Get(), &SaveBlockTableToBuffer,
                                       kBlockEntryTableTag, System_Vessa::kExtendedBlockTableKey, &position,
                                       &stored, archive->m_header.m_betTableMD5,
                                       "*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n",
                                       "*** WriteArchiveChangesNew: writing block table failed\n");
    archive->m_header.m_betTablePosition = position;
    archive->m_header.m_betTableStoredSize = stored;
    return ok;
}

// Flushes even if a table write failed, since part of the data may have been written; the result
// is true only if the writes and the flush all succeeded.
bool WriteArchiveBlockTable(ArchiveRecord* archive) {
    bool needsHiBlock = false;
    bool ok = WriteBlockTable(archive, &needsHiBlock, false);
    if (ok && needsHiBlock) {
        ok = WriteExtendedBlockTable(archive, false);
    }
    if (!HArcFile::Flush(archive->m_file)) {
        ReportWriteFailure("*** WriteArchiveBlockTable: flushing archive failed\n");
        return false;
    }
    return ok;
}
