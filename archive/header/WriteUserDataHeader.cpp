// The user data block of a new file: the archive follows the user data at
// the next multiple of 512, leaving room for the raw chunks' MD5s of the
// space before it when the archive is made with raw chunks.
#include <cstring>

#include "archive/handles/ArchiveRecord.h"
#include "archive/header/HeaderWriters.h"
#include "core/iostack/HArcFile.h"

namespace {

uint64_t RoundUpToAlignment(uint64_t value) {
    return (value + kArchiveAlignment - 1) / kArchiveAlignment * kArchiveAlignment;
}

}  // namespace

bool WriteUserDataHeader(ArchiveRecord* record, uint32_t userDataSize) {
    const int64_t chunk = record->m_rawChunkRequest;
    if (userDataSize != 0 && chunk > 0 && chunk < int64_t(kArchiveAlignment)) {
        return false;
    }
    uint64_t size = userDataSize;
    record->m_userDataPosition = kUserDataHeaderSize;
    record->m_userDataSize = userDataSize;
    uint64_t base = RoundUpToAlignment(size + kUserDataHeaderSize);
    if (chunk > 0 && base > uint64_t(chunk)) {
        size += 16 * ((base - 1) / uint64_t(chunk) + 1);
        base = RoundUpToAlignment(size + kUserDataHeaderSize);
    }
    // Both words of the block are 32-bit.
    if (size > UINT32_MAX || base > UINT32_MAX) {
        return false;
    }
    record->m_baseOffset = int64_t(base);
    record->m_archiveEnd = int64_t(base + record->m_header.m_headerSize);
    uint8_t block[kUserDataHeaderSize];
    const uint32_t words[3] = {kUserDataMagic, uint32_t(size), uint32_t(base)};
    std::memcpy(block, words, sizeof block);
    return HArcFile::Write(record->m_file, block, 0, sizeof block);
}
