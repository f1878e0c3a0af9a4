// The write case of the speed measurement, for the bench program to call:
// writing generated archives through the library, the same sectors through
// zlib from memory as the reference, and the write-back of an archive of
// many names. Nothing here times anything; the caller does.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/create/ArchiveCreate.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/ArcFile.h"
#include "core/iostack/HArcFile.h"

namespace WriteBenchmark {

using Bytes = std::vector<uint8_t>;

// Creates the archive, adds every file compressed (0x200) with the default
// zlib list and closes it, which writes it back. False on any failure.
inline bool WriteGeneratedArchive(const std::string& path, const std::vector<Bytes>& files) {
    ArchiveHandle archive = 0;
    if (!ArcFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) {
        return false;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        HArcFile* file = nullptr;
        ok = ArcFileCreateFile(archive, ("file" + std::to_string(i)).c_str(), uint32_t(files[i].size()),
                               0x200, &file) &&
             ArcFileWriteFile(file, files[i].data(), uint32_t(files[i].size()));
        ok = HArcFile::Release(file) && ok;
    }
    return ArcFileCloseArchive(archive) && ok;
}

// The reference: the same sectors of sectorSize bytes through zlib's default
// level from memory. Answers the compressed total.
inline uint64_t ZlibSectorsFromMemory(const std::vector<Bytes>& files, uint32_t sectorSize = 4096) {
    Bytes out(compressBound(sectorSize));
    uint64_t total = 0;
    for (const Bytes& data : files) {
        for (size_t at = 0; at < data.size(); at += sectorSize) {
            uLongf length = uLongf(out.size());
            const auto piece = uLong(std::min<size_t>(sectorSize, data.size() - at));
            compress2(out.data(), &length, data.data() + at, piece, Z_DEFAULT_COMPRESSION);
            total += length;
        }
    }
    return total;
}

// An archive of count small stored files; the caller times the close (the
// write-back) apart from the adding by calling the two halves.
inline bool AddNames(ArchiveHandle archive, uint32_t count) {
    const uint8_t bytes[16] = {1, 2, 3};
    for (uint32_t i = 0; i < count; ++i) {
        HArcFile* file = nullptr;
        if (!ArcFileCreateFile(archive, ("dir\\name" + std::to_string(i)).c_str(), sizeof bytes, 0, &file) ||
            !ArcFileWriteFile(file, bytes, sizeof bytes)) {
            HArcFile::Release(file);
            return false;
        }
        HArcFile::Release(file);
    }
    return true;
}

}  // namespace WriteBenchmark
