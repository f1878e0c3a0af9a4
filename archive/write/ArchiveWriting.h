// The public calls that add to a writable archive and write through the
// handles they give: new archived files (or plain disk files with flag 0x2),
// sequential writes at a handle's position, delete markers and file times.
// The archive's changes are written back when its last reference goes.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct HArcFile;

// Flags of ArcFileCreateFile: block flags and open flags in one word.
constexpr uint32_t kCreateReplaceExisting = 0x1;  // an existing file of the name is removed first
constexpr uint32_t kCreateDiskFile = 0x2;         // name is a plain path: the file is made on disk
constexpr uint32_t kCreateOpenFlagBits = 0x4 | 0x20 | 0x400;

// A write handle for a new file of fileSize bytes; *fileOut is null on failure.
bool ArcFileCreateFile(ArchiveHandle archive, const char* name, uint32_t fileSize, uint32_t flags,
                       HArcFile** fileOut);
// Writes at the handle's current position and moves it on by length.
bool ArcFileWriteFile(HArcFile* file, const void* buffer, uint32_t length);
// An empty entry flagged as a delete marker.
bool ArcFileCreateDeleteMarker(ArchiveHandle archive, const char* name);
// The archived file's 64-bit time (a Korvanta::Time::Timestamp) into its block entry.
bool ArcFileSetFileTime(HArcFile* file, uint32_t timeLow, uint32_t timeHigh);
