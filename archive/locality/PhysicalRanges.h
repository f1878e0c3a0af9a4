// Where a file's stored bytes and their raw-chunk MD5s lie in the archive's
// storage file, for the locality calls: the file's position there, and the
// storage ranges that cover a range of its stored data.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

namespace System_Vessa {

struct ArchiveGeometry {
    int64_t m_baseOffset = 0;  // of the archive's header in its file
    uint32_t m_chunkSize = 0;  // raw chunk size; 0 without chunk MD5s
    uint32_t m_sectorSize = 0;
};

// Of the root archive when the handle is a view.
bool GetArchiveGeometry(ArchiveHandle archive, ArchiveGeometry* geometry);

// At most two storage ranges; a length of 0 is no range.
struct StorageRanges {
    uint64_t m_start[2] = {};
    uint64_t m_length[2] = {};
};

// For stored range [offset, offset + length) of a file at position (in the
// storage file) with storedSize bytes: the digests of the chunks it touches,
// laid out behind the stored data, come first; then the data. A range that
// reaches the end takes the whole digest table with the data in one range.
// False on overflow or a range outside the stored data.
bool CoverStoredRange(uint64_t position, uint64_t storedSize, uint32_t chunkSize, uint64_t offset,
                      uint64_t length, StorageRanges* ranges);

}  // namespace System_Vessa
