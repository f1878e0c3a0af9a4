// The archive header as written: a copy of the record's image with the
// fields that follow from the record filled in.
#include <cstring>

#include "archive/handles/ArchiveRecord.h"
#include "archive/header/HeaderWriters.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"

uint16_t SectorShiftForSize(uint32_t sectorSize) {
    uint16_t shift = 0;
    for (uint32_t units = sectorSize >> 9; units > 1; units >>= 1) {
        ++shift;
    }
    return shift;
}

bool WriteArchiveHeader(ArchiveRecord* record) {
    ArchiveHeader header = record->m_header;
    const uint32_t headerSize = HeaderSizeForVersion(header.m_formatVersion);
    header.m_magic = kArchiveHeaderMagic;
    header.m_headerSize = headerSize;
    header.m_archiveSize32 = uint32_t(header.m_archiveSize64);
    header.m_sectorSizeShift = SectorShiftForSize(record->m_sectorSize);
    if (header.m_formatVersion > 1) {
        auto* bytes = reinterpret_cast<uint8_t*>(&header);
        Korvanta::Hash::MD5Digest(header.m_headerMD5, bytes, kHeaderHashedBytes);
    }
    return HArcFile::Write(record->m_file, &header, 0, headerSize);
}
