// Reading one of an archive's special files whole, the way every reader of
// "(listfile)", "(attributes)" and "(patch_metadata)" needs it.
#pragma once

#include <cstdint>

struct ArchiveRecord;

enum class SpecialFileRead {
    kRead,      // the bytes are in the buffer
    kMissing,   // the archive has no such file
    kTooLarge,  // its size is above the caller's limit
    kFailed,    // it exists but could not be opened or read, or memory ran short
};

// A file's size and a check that may refuse it before anything is allocated.
using SpecialFileSizeCheck = bool (*)(ArchiveRecord* record, uint64_t size, void* context);

// Reads the named file of the record into a new buffer of its size plus
// extra zero bytes (freed by the caller with Korvanta::Memory::Free). The
// file must be at most maxSize bytes; sizeCheck, when given, may refuse it.
// With checkLocal the file's bytes must all be local.
SpecialFileRead ReadSpecialFile(ArchiveRecord* record, const char* name, uint64_t maxSize, uint32_t extra,
                                bool checkLocal, SpecialFileSizeCheck sizeCheck, void* context,
                                uint8_t** outData, uint64_t* outSize);
