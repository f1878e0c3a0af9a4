// The internal steps of the open calls (ArcFile.h): the record and stack of
// an archived file, the compressor pseudo-file's record, and the repair step
// of ArcFileReadFile.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"
#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;
struct HArcFile;

// The record and stack of an archived file found under foundIn in archive.
bool OpenFileInArchive(const char* name, ArchiveHandle foundIn, ArchiveRecord* archive,
                       const BlockEntry& entry, int32_t blockIndex, uint32_t openFlags, HArcFile** out);
// The unnamed record behind ArcFileOpenVessaCompressor (block index -1).
bool OpenCompressorFile(ArchiveRecord* archive, const BlockEntry& entry, uint32_t openFlags, HArcFile** out);

// The repair step of ArcFileReadFile: may put a freshly opened record (from
// an older archive) into the caller's cell.
bool RepairOpenFile(HArcFile* file);
