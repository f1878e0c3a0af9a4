// Writing the on-disk header structures: the archive header at the archive's
// base, and the user data block that a new file with user data starts with.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// Writes the header of the record's format version (32, 44, 208 or else 68
// bytes) at archive-relative offset 0, with its sector shift, 32-bit archive
// size and, for versions above 1, its MD5. The record's image is not changed.
bool WriteArchiveHeader(ArchiveRecord* record);

// Lays out a new file with userDataSize bytes of user data in front of the
// archive: fixes the user data position and size, the base offset (room for
// one MD5 per raw chunk of that space when the archive asks for raw chunks)
// and the archive end, and writes the 12-byte user data header at file
// offset 0 (the file is still based at 0).
bool WriteUserDataHeader(ArchiveRecord* record, uint32_t userDataSize);

// The stored shift of a sector size: how often sectorSize / 512 halves while above 1.
uint16_t SectorShiftForSize(uint32_t sectorSize);
