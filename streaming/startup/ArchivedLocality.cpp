// Local amounts of archived files, from the archive library's lookup of the
// file's block entry and the archive's raw chunk size.
#include "streaming/startup/ArchivedLocality.h"

#include <algorithm>

#include "core/file/File.h"
#include "streaming/startup/StreamingStartup.h"

namespace Korvanta::Streaming {

namespace {

constexpr int64_t kChunkDigestSize = 16;

struct ArchivedFile {
    char archivePath[File::kFullPathSize] = {};
    int64_t position = 0;  // within the archive's file
    int64_t storedSize = 0;
    int64_t rawChunkSize = 0;
};

bool Find(ArchiveHandle archive, const char* name, ArchivedFile* found) {
    FileLocation location;
    if (name == nullptr || !LocateFile(archive, name, nullptr, 0, &location) ||
        !ArcFileGetArchiveName(location.m_archive, found->archivePath, sizeof found->archivePath)) {
        return false;
    }
    int64_t base = 0;
    ArcFileGetBaseOffset(location.m_archive, &base);
    if (location.m_block.m_position > static_cast<uint64_t>(INT64_MAX - base) ||
        location.m_block.m_storedSize > static_cast<uint64_t>(INT64_MAX / 2)) {
        return false;
    }
    found->position = base + static_cast<int64_t>(location.m_block.m_position);
    found->storedSize = static_cast<int64_t>(location.m_block.m_storedSize);
    found->rawChunkSize = ArcFileGetRawChunkSize(location.m_archive);
    return true;
}

// The digest bytes that precede (or cover) the first bytes of the stored data.
int64_t ChunkOverhead(int64_t bytes, int64_t chunkSize) {
    return chunkSize > 0 && bytes > 0 ? kChunkDigestSize * ((bytes + chunkSize - 1) / chunkSize) : 0;
}

}  // namespace

void AddLocalAmount(const char* path, int64_t offset, int64_t length, int64_t* local, int64_t* total) {
    *total += length;
    *local += IsStreamedFile(path) ? GetLocalBytesInRangeByPath(path, offset, length) : length;
}

void AddNamedArchivedFileLocalAmount(ArchiveHandle archive, const char* name, int64_t* local,
                                     int64_t* total) {
    ArchivedFile file;
    if (Find(archive, name, &file)) {
        AddLocalAmount(file.archivePath, file.position,
                       file.storedSize + ChunkOverhead(file.storedSize, file.rawChunkSize), local, total);
    }
}

void AddArchivedRangeLocalAmount(ArchiveHandle archive, const char* name, int64_t offset, int64_t length,
                                 int64_t* local, int64_t* total) {
    ArchivedFile file;
    if (offset < 0 || length < 0 || !Find(archive, name, &file) || offset >= file.storedSize) {
        return;
    }
    length = std::min(length, file.storedSize - offset);
    const int64_t start = offset + ChunkOverhead(offset, file.rawChunkSize);
    const int64_t end = offset + length + ChunkOverhead(offset + length, file.rawChunkSize);
    AddLocalAmount(file.archivePath, file.position + start, end - start, local, total);
}

bool IsArchivedRangeLocal(ArchiveHandle archive, const char* name, int64_t offset, int64_t length) {
    int64_t local = 0;
    int64_t total = 0;
    AddArchivedRangeLocalAmount(archive, name, offset, length, &local, &total);
    return local >= total;
}

}  // namespace Korvanta::Streaming
