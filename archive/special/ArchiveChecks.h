// Checks over an archive's special files: whether a file exists in one
// archive, whether its tables hang together and every file is named, and
// the start of a check of a file's data against its stored signature.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "core/hash/MD5.h"

struct ArchiveRecord;
struct HArcFile;
struct LookupResult;

// The lookup status of the name in this archive (FileLookup.h), a deletion
// marker answered as not found.
int32_t FileExistsInArchive(ArchiveRecord* archive, const char* name, uint32_t flags,
                            LookupResult* lookupState);

// An MD5 over a file's data compared with the signature its archive keeps.
struct FileSignatureCheck {
    Korvanta::Hash::MD5Context m_md5;
    void (*m_update)(FileSignatureCheck* check, const void* data, size_t length) = nullptr;
    // True when the digest of the data equals the expected signature.
    bool (*m_finish)(FileSignatureCheck* check) = nullptr;
    uint8_t m_expected[16] = {};
};

// Resets the check for the file; true when its archive keeps a signature for it.
bool BeginFileSignatureCheck(FileSignatureCheck* check, HArcFile* file);
