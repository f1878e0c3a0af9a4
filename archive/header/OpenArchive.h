// OpenArchive: finding an archive in its file. The scan starts at the
// record's base offset, follows user data blocks, steps 512 bytes past
// anything else, and fixes the archive's base, end, sector size and header.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct ArchiveRecord;

// Scans the record's file under openFlags (ArchiveOpenFlags.h). On success
// the record holds the header image, base offset, archive end, user data
// position and size, sector size, checksum flags and compression list; its
// file addresses the archive relative to the header; the tables are loaded
// with kOpenLoadTables; outHandle receives the record's handle. On failure
// the archive last-error word and the error chain (origin 4) hold 2100, 108
// or 2200, and the caller releases the record.
bool OpenArchive(ArchiveRecord* record, uint32_t openFlags, ArchiveHandle* outHandle);

// Error codes of the open path that have no names of their own.
constexpr int32_t kOpenErrorNotLocal = 2100;
constexpr int32_t kOpenErrorInitTables = 2200;
