// The header checks of the scan. Positions are archive-relative and checked
// in 64 bits against the bytes that follow the header, not against the whole
// file, so an archive placed far into its file cannot point past its end.
#include "archive/header/ValidateArchiveHeader.h"

#include <algorithm>
#include <cstring>

#include "archive/header/RawChunkSize.h"
#include "core/memory/Memory.h"

namespace {

using Korvanta::Memory::CheckedAdd;

bool HasVersionSize(ArchiveHeader* image) {
    switch (image->m_formatVersion) {
        case 0:
            return image->m_headerSize == kHeaderSizeVersion0;
        case 1:
            return image->m_headerSize == kHeaderSizeVersion1;
        case 2:
            if (image->m_headerSize != kHeaderSizeVersion1 && image->m_headerSize != kHeaderSizeVersion2) {
                return false;
            }
            // Its extended fields are never used: it reads as version 1.
            image->m_formatVersion = 1;
            return true;
        default:
            return image->m_headerSize >= kHeaderSizeVersion3;
    }
}

// The sizes versions 0 and 1 do not store. False when they cannot be formed.
bool DeriveSizes(ArchiveHeader* image) {
    const uint64_t hashPosition = HashTablePosition64(*image);
    const uint64_t blockPosition = BlockTablePosition64(*image);
    const uint64_t blockBytes = 16 * uint64_t{image->m_blockTableEntries};
    image->m_rawChunkSize = 0;
    image->m_hashTableStoredSize = blockPosition - hashPosition;  // checked below
    if (image->m_hiBlockTablePosition != 0) {
        const uint64_t hiBlockBytes = 2 * uint64_t{image->m_blockTableEntries};
        image->m_blockTableStoredSize = image->m_hiBlockTablePosition - blockPosition;  // checked below
        image->m_hiBlockTableStoredSize = hiBlockBytes;
        size_t archiveSize = 0;
        if (!CheckedAdd(image->m_hiBlockTablePosition, hiBlockBytes, &archiveSize)) {
            return false;
        }
        image->m_archiveSize64 = archiveSize;
        return true;
    }
    image->m_blockTableStoredSize = blockBytes;
    image->m_archiveSize64 = std::min<uint64_t>(image->m_archiveSize32, blockPosition + blockBytes);
    return true;
}

bool TablesInside(const ArchiveHeader& image, uint64_t space) {
    const uint64_t hashPosition = HashTablePosition64(image);
    const uint64_t blockPosition = BlockTablePosition64(image);
    const uint64_t hiBlock = image.m_hiBlockTablePosition;
    // Entry counts are 32-bit and positions 48-bit: these sums cannot overflow.
    const uint64_t hashEnd = hashPosition + 16 * uint64_t{image.m_hashTableEntries};
    const uint64_t blockEnd = blockPosition + 16 * uint64_t{image.m_blockTableEntries};
    if (hashPosition == 0 || hashPosition > space) {
        return false;
    }
    if (blockPosition < hashPosition || blockPosition > hashEnd || blockPosition > space) {
        return false;
    }
    if (hiBlock != 0 && blockPosition > hiBlock) {
        return false;
    }
    size_t hiBlockEnd = 0;
    if (hiBlock > blockEnd || hiBlock > space ||
        !CheckedAdd(hiBlock, 2 * uint64_t{image.m_blockTableEntries}, &hiBlockEnd) || hiBlockEnd > space) {
        return false;
    }
    return image.m_formatVersion <= 1 || image.m_archiveSize64 <= space;
}

}  // namespace

bool ValidateArchiveHeader(ArchiveHeader* image, uint64_t space) {
    if (image->m_magic != kArchiveHeaderMagic || !HasVersionSize(image)) {
        return false;
    }
    if (image->m_formatVersion == 0) {
        image->m_hiBlockTablePosition = 0;
        image->m_hashTablePositionHigh = 0;
        image->m_blockTablePositionHigh = 0;
    }
    if (image->m_sectorSizeShift % 32 > kMaxSectorSizeShift) {
        return false;
    }
    if (image->m_formatVersion <= 1 && !DeriveSizes(image)) {
        return false;
    }
    if (image->m_rawChunkSize != 0 && !System_Vessa::IsRawChunkSizeAccepted(image->m_rawChunkSize)) {
        return false;
    }
    return TablesInside(*image, space);
}
