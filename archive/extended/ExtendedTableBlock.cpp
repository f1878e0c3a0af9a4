// Decoding a stored extended table block. Its head is not enciphered; the
// data size in it decides whether the body was compressed, and bounds what
// decompression may produce.
#include "archive/extended/ExtendedTableBlock.h"

#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedBytes.h"
#include "archive/extended/ExtendedLimits.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/TableRead.h"
#include "core/iostack/HArcFile.h"

using ExtendedBytes::Load32;

// Turns stored extended table blocks into tables of the record. ReadNewFormatTable checks the
// range against the archive's size, reads it and passes it to DecodeNewFormatTable, which
// deciphers the body in place and decompresses it into scratch if needed. The result pointer
// refers to one of the caller's two buffers and lasts only until that buffer is used again.
// LoadExtendedTables does this for the block table and then the hash table, with the same two
// buffers.
bool DecodeNewFormatTable(uint8_t* block, uint64_t storedSize, Korvanta::Util::HeapBuffer* scratch,
                          uint32_t key, uint32_t tag, const uint8_t** outData, uint64_t* outLength,
                          bool* compressed) {
    *outData = nullptr;
    *outLength = 0;
    *compressed = false;
    // A block shorter than its head is turned away first, because the unsigned subtraction after
    // it would wrap to a huge size.
    if (block == nullptr || storedSize < kExtendedBlockHeadSize ||
        storedSize - kExtendedBlockHeadSize > kMaxExtendedTableData || Load32(block) != tag) {
        return false;
    }
    const uint64_t dataSize = Load32(block + 8);
    uint8_t* body = block + kExtendedBlockHeadSize;
    const uint64_t bodySize = storedSize - kExtendedBlockHeadSize;
    System_Vessa::DecryptBlock(body, bodySize, key);
    // Equal sizes mean the body was stored as it is, so the result points into the caller's block
    // and scratch is not touched. An empty body with data size 0 also ends here, as a success.
    if (bodySize == dataSize) {
        *outData = body;
        *outLength = dataSize;
        return true;
    }
    // The bound keeps a stored size from asking for more than 2^28 bytes. Scratch is only ever
    // enlarged here, so a larger one from an earlier table is reused.
    if (dataSize == 0 || dataSize > kMaxExtendedTableData ||
        (scratch->Size() < dataSize && !scratch->SetSize(dataSize))) {
        return false;
    }
    // Goes in as the room available and comes out as the bytes made, which may be fewer than the
    // head said.
    uint32_t produced = uint32_t(dataSize);
    if (!System_ArcComp::Decompress(scratch->Data(), &produced, body, uint32_t(bodySize)) ||
        produced > dataSize) {
        return false;
    }
    *outData = scratch->Data();
    *outLength = produced;
    *compressed = true;
    return true;
}

bool ReadNewFormatTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                        Korvanta::Util::HeapBuffer* scratch, uint64_t position, uint64_t storedSize,
                        const uint8_t** outData, uint64_t* outLength, uint32_t key, uint32_t tag,
                        const uint8_t* expectedMD5, bool* compressed) {
    *outData = nullptr;
    *outLength = 0;
    *compressed = false;
    if (record == nullptr || record->m_file == nullptr || storedSize < kExtendedBlockHeadSize ||
        storedSize - kExtendedBlockHeadSize > kMaxExtendedTableData) {
        return false;
    }
    // The handle addresses the archive from its base: its size is what follows it.
    const int64_t space = HArcFile::GetSize(record->m_file);
    // Written as a subtraction because position + storedSize could wrap past 64 bits. With 1000
    // bytes, position 900 leaves 100, so a size of 200 is refused.
    if (space < 0 || position > uint64_t(space) || storedSize > uint64_t(space) - position) {
        return false;
    }
    if (buffer->Size() < storedSize && !buffer->SetSize(storedSize)) {
        return false;
    }
    // The read, which is given the expected MD5, must come before decoding, which overwrites the
    // stored bytes in place.
    return ReadVerifiedRange(record, buffer->Data(), position, storedSize, expectedMD5) &&
           DecodeNewFormatTable(buffer->Data(), storedSize, scratch, key, tag, outData, outLength,
                                compressed);
}

bool ReadBlockEntryTableBlock(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                              Korvanta::Util::HeapBuffer* scratch, const uint8_t** outData,
                              uint64_t* outLength) {
    const ArchiveHeader& header = record->m_header;
    bool compressed = false;
    return ReadNewFormatTable(record, buffer, scratch, header.m_betTablePosition, header.m_betTableStoredSize,
                              outData, outLength, System_Vessa::kExtendedBlockTableKey, kBlockEntryTableTag,
                              header.m_betTableMD5, &compressed);
}

bool ReadHashEntryTableBlock(ArchiveRecord* record, Korvanta::Util::HeapBuffer* buffer,
                             Korvanta::Util::HeapBuffer* scratch, const uint8_t** outData,
                             uint64_t* outLength) {
    const ArchiveHeader& header = record->m_header;
    bool compressed = false;
    if (!ReadNewFormatTable(record, buffer, scratch, header.m_hetTablePosition, header.m_hetTableStoredSize,
                            outData, outLength, System_Vessa::kExtendedHashTableKey, kHashEntryTableTag,
                            header.m_hetTableMD5, &compressed)) {
        return false;
    }
    // The flag is only raised here: an uncompressed body leaves it as it was.
    if (compressed) {
        record->m_compressedTables = 1;
    }
    return true;
}

bool LoadExtendedTables(ArchiveRecord* record) {
    Korvanta::Util::HeapBuffer buffer;
    Korvanta::Util::HeapBuffer scratch;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    // The block table's body may lie in either buffer: it is loaded before
    // the hash table's read reuses them.
    if (!ReadBlockEntryTableBlock(record, &buffer, &scratch, &data, &length)) {
        return false;
    }
    BlockEntryTable* bet = LoadBlockEntryTable(data, length, record->m_flags);
    if (bet == nullptr) {
        return false;
    }
    // From here the record owns the block table, and keeps it even when the hash table then fails
    // to load.
    record->m_blockEntryTable.Reset(bet, DestroyBlockEntryTable);
    if (!ReadHashEntryTableBlock(record, &buffer, &scratch, &data, &length)) {
        return false;
    }
    HashEntryTable* het = LoadHashEntryTable(data, length);
    if (het == nullptr) {
        return false;
    }
    record->m_hashEntryTable.Reset(het, DestroyHashEntryTable);
    return true;
}
