// LocateDeltaBase: one step down a patch chain by name and MD5, for callers
// that walk a chain without reading it (the locality calls).
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/delta/DeltaFile.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {

int32_t LocateDeltaBase(FileLocation* location, const char* name) {
    if (location == nullptr || location->m_block.m_deltaFlag == 0) {
        return 0;
    }
    HArcFile* file = nullptr;
    if (ArcFileOpenFileEx(location->m_archive, name, location->m_block.m_md5, kOpenFileRawPatch, &file,
                          nullptr, -1) == kOpenedNothing ||
        file == nullptr) {
        HArcFile::Release(file);
        return 2;
    }
    uint8_t baseMD5[16];
    uint8_t targetMD5[16];
    const bool described = GetPatchMD5s(file, baseMD5, targetMD5);
    HArcFile::Release(file);
    if (!described || std::memcmp(baseMD5, targetMD5, 16) == 0) {
        return 2;
    }
    // The location takes the archive the base is found in.
    const ArchiveHandle after = location->m_archive;
    location->m_archive = 0;
    if (LocateFile(after, name, baseMD5, kOpenFileSearchAfter, location)) {
        return 1;
    }
    location->m_archive = after;
    return 2;
}

}  // namespace System_Vessa
