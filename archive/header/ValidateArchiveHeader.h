// Whether the header image copied at a scan position describes an archive:
// its version and size, the table sizes old versions lack, and where its
// tables lie in the file.
#pragma once

#include <cstdint>

#include "archive/header/ArchiveHeader.h"

// Above this shift (taken mod 32, as the sector size is) sectors no longer
// fit the archive's 32-bit sector arithmetic or sensible buffers.
constexpr uint32_t kMaxSectorSizeShift = 15;

// The sector size of a header's shift.
inline uint32_t SectorSizeForShift(uint16_t shift) {
    return 512u << (shift % 32);
}

// Checks the image in place and completes it: version 2 becomes version 1,
// version 0 loses the fields it does not have, and versions 0 and 1 get the
// derived sizes. space is the number of file bytes from the header's
// position on; every table must lie inside them.
bool ValidateArchiveHeader(ArchiveHeader* image, uint64_t space);
