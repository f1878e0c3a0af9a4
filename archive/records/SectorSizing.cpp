// Sector counts, the 32-bit fit of sector files, the size of a record's
// sector offset table area and a file's stored footprint.
#include "archive/records/SectorSizing.h"

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/BlockFlags.h"

namespace System_Vessa {

// The signed test turns values from 0x80000000 up into 0 as well. StoredFootprint then counts no
// digests.
uint32_t ArchiveRawChunkSize(const ArchiveRecord* archive) {
    if (archive == nullptr || static_cast<int32_t>(archive->m_header.m_rawChunkSize) <= 0) {
        return 0;
    }
    return archive->m_header.m_rawChunkSize;
}

bool IsSectorStored(const BlockEntry& entry) {
    return (entry.m_flags & kBlockStorageMask) != 0;
}

bool IsSingleUnit(const BlockEntry& entry) {
    return (entry.m_flags & kBlockSingleUnit) != 0;
}

// Subtracting first avoids the overflow that rounding up by addition could cause. With 4096-byte
// sectors, 4096 bytes make 1 sector and 4097 make 2.
uint64_t SectorCount(uint64_t fileSize, uint32_t sectorSize) {
    if (fileSize == 0 || sectorSize == 0) {
        return 0;
    }
    return (fileSize - 1) / sectorSize + 1;
}

bool FitsSectorArithmetic(const BlockEntry& entry, uint32_t archiveSectorSize) {
    if (!IsSectorStored(entry)) {
        return true;
    }
    if (entry.m_fileSize > UINT32_MAX || entry.m_storedSize > UINT32_MAX) {
        return false;
    }
    return IsSingleUnit(entry) || archiveSectorSize != 0;
}

uint32_t SectorTableWords(const BlockEntry& entry, uint32_t archiveSectorSize, uint32_t openFlags) {
    if (!IsSectorStored(entry) || (openFlags & kOpenFileRaw) != 0) {
        return 0;
    }
    // Answered before the size checks, so a single unit gets its 3 words whatever its sizes and
    // the archive's sector size are.
    if (IsSingleUnit(entry)) {
        return 3;
    }
    if (!FitsSectorArithmetic(entry, archiveSectorSize)) {
        return 0;
    }
    // Below 2^32 / 512 + 1 sectors: n + 2 words and their bytes fit 32 bits.
    const uint64_t sectors = SectorCount(entry.m_fileSize, archiveSectorSize);
    // A file of 10000 bytes in 4096-byte sectors has 3 sectors and needs 4 offsets, or 16 bytes.
    // With 15 stored bytes it gets no area; with 16 or more it gets 5 words.
    if (sectors == 0 || (sectors + 1) * 4 > entry.m_storedSize) {
        return 0;
    }
    const uint64_t words = sectors + 2;
    if ((openFlags & kOpenFileNoTableArea) != 0 && words > 3) {
        return 0;
    }
    return static_cast<uint32_t>(words);
}

// With 100000 stored bytes and chunks of 65536 there are 2 digests of 16 bytes, so the footprint
// is 100032.
bool StoredFootprint(uint64_t storedSize, uint32_t rawChunkSize, uint64_t* footprint) {
    uint64_t digests = 0;
    if (rawChunkSize > 0 && storedSize > 0) {
        digests = ((storedSize - 1) / rawChunkSize + 1) * 16;
    }
    return !__builtin_add_overflow(storedSize, digests, footprint);
}

}  // namespace System_Vessa
