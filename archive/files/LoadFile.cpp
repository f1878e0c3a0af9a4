// ArcFileLoadFile and ArcFileLoadFileInto: a named file read whole into
// memory, with extra zero bytes behind it. A load's own buffer grows with
// the bytes read, so a file that declares more than it holds fails before
// its declared size is taken.
#include <algorithm>
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/read/FileData.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace {

// The file's size when it and the extra bytes fit a load (and the capacity,
// when one is given) and its stored bytes can hold it; -1 after reporting
// 1006.
int64_t LoadableSize(HArcFile* file, const char* name, uint32_t extra, uint64_t capacity) {
    const int64_t size = HArcFile::GetSize(file);
    const uint64_t total = size >= 0 ? static_cast<uint64_t>(size) + extra : 0;
    if (size < 0 || total > kMaxLoadSize || total > capacity ||
        !System_Vessa::IsDeclaredSizePlausible(file)) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_INVALID,
                                     "ArcFileLoadFile - ARCFILE_ERROR_FILE_INVALID - %s",
                                     name != nullptr ? name : "");
        return -1;
    }
    return size;
}

// Reads the whole file; a short read leaves no half-filled buffer behind.
bool ReadWhole(HArcFile* file, void* buffer, uint32_t size, uint32_t extra) {
    uint32_t got = 0;
    if (!ArcFileReadFile(file, buffer, size, &got) || got != size) {
        return false;
    }
    std::memset(static_cast<uint8_t*>(buffer) + size, 0, extra);
    return true;
}

// The first piece of a load; each further piece doubles what was read.
constexpr uint32_t kFirstPiece = 1u << 20;

// Reads the whole file in growing pieces into a buffer of the core's
// allocator that ends extra zero bytes (at least one) behind the data;
// null after a failure.
void* ReadGrowing(HArcFile* file, uint32_t size, uint32_t extra) {
    void* buffer = nullptr;
    uint32_t have = 0;
    do {
        const uint32_t want =
            have == 0 ? std::min(size, kFirstPiece) : uint32_t(std::min<uint64_t>(size, uint64_t(have) * 2));
        void* grown = Korvanta::Memory::Reallocate(buffer, size_t(want) + extra + 1);
        if (grown == nullptr) {
            Korvanta::Memory::Free(buffer);
            return nullptr;
        }
        buffer = grown;
        uint32_t got = 0;
        if ((want > have || size == 0) &&
            (!ArcFileReadFile(file, static_cast<uint8_t*>(buffer) + have, want - have, &got) ||
             got != want - have)) {
            Korvanta::Memory::Free(buffer);
            return nullptr;
        }
        have = want;
    } while (have < size);
    std::memset(static_cast<uint8_t*>(buffer) + size, 0, extra);
    return buffer;
}

}  // namespace

bool ArcFileLoadFile(ArchiveHandle archive, const char* name, void** outBuffer, uint32_t* outSize,
                     uint32_t extra, uint32_t openFlags) {
    *outBuffer = nullptr;
    if (outSize != nullptr) {
        *outSize = 0;
    }
    HArcFile* file = nullptr;
    if (ArcFileOpenFileEx(archive, name, nullptr, openFlags, &file, nullptr, -1) == kOpenedNothing) {
        return false;
    }
    bool loaded = false;
    const int64_t size = LoadableSize(file, name, extra, UINT64_MAX);
    if (size >= 0) {
        const auto length = static_cast<uint32_t>(size);
        // At least one byte, so that an empty file still hands out a buffer.
        void* buffer = ReadGrowing(file, length, extra);
        if (buffer != nullptr) {
            *outBuffer = buffer;
            if (outSize != nullptr) {
                *outSize = length;
            }
            loaded = true;
        }
    }
    HArcFile::Release(file);
    return loaded;
}

bool ArcFileLoadFileInto(ArchiveHandle archive, const char* name, void* buffer, uint64_t capacity,
                         uint32_t* outSize, uint32_t extra, uint32_t openFlags) {
    if (outSize != nullptr) {
        *outSize = 0;
    }
    HArcFile* file = nullptr;
    if (buffer == nullptr ||
        ArcFileOpenFileEx(archive, name, nullptr, openFlags, &file, nullptr, -1) == kOpenedNothing) {
        return false;
    }
    const int64_t size = LoadableSize(file, name, extra, capacity);
    const bool loaded = size >= 0 && ReadWhole(file, buffer, static_cast<uint32_t>(size), extra);
    if (loaded && outSize != nullptr) {
        *outSize = static_cast<uint32_t>(size);
    }
    HArcFile::Release(file);
    return loaded;
}
