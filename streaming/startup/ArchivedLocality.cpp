// Local amounts and make-local requests of archived files, from the archive
// library's location of the file (or block) and the placement and chunk size
// of the archive that holds its bytes.
#include "streaming/startup/ArchivedLocality.h"

#include <algorithm>

#include "core/file/File.h"
#include "core/file/StreamingServices.h"
#include "streaming/Streaming.h"

namespace Korvanta::Streaming {

namespace {

// Where the file's bytes lie in the streamed file of its archive.
struct ArchivedFile {
    // Only PlaceWithPath fills this. After Place alone it stays empty, which is enough for
    // requests that go through the storage handle.
    char archivePath[File::kFullPathSize] = {};
    ArchiveHandle archive = 0;
    File::FileHandle* storage = nullptr;
    int64_t position = 0;   // within the archive's file
    int64_t footprint = 0;  // stored size with the chunk digests
    // The stored size without the digests. Range offsets given for a file are checked and cut
    // against this, not against the footprint.
    int64_t storedSize = 0;
};

// Writes to placed only once every check has passed, so a refused location leaves it as it was.
bool Place(const FileLocation& location, ArchivedFile* placed) {
    uint64_t start = 0;
    uint64_t footprint = 0;
    // The two limits keep later sums within int64_t: a start of at most half the maximum plus a
    // footprint of at most a quarter stays at three quarters of it.
    if (!System_Vessa::WholeFileRange(location, &start, &footprint) || start > uint64_t(INT64_MAX / 2) ||
        footprint > uint64_t(INT64_MAX / 4)) {
        return false;
    }
    placed->archive = location.m_archive;
    placed->storage = location.m_storage;
    placed->position = int64_t(start);
    placed->footprint = int64_t(footprint);
    placed->storedSize = int64_t(location.m_block.m_storedSize);
    return true;
}

// For the amounts, which ask by path. If the name lookup fails the other fields are already set,
// so only the result tells whether placed can be used.
bool PlaceWithPath(const FileLocation& location, ArchivedFile* placed) {
    return Place(location, placed) &&
           ArcFileGetArchiveName(location.m_archive, placed->archivePath, sizeof placed->archivePath);
}

bool Find(ArchiveHandle archive, const char* name, ArchivedFile* found) {
    FileLocation location;
    return name != nullptr && LocateFile(archive, name, nullptr, 0, &location) &&
           PlaceWithPath(location, found);
}

// The digest bytes of the chunks that the first bytes of the stored data
// fill (a view takes its root's chunk size).
int64_t ChunkOverhead(int64_t bytes, ArchiveHandle archive) {
    return bytes > 0 ? AddChunkMD5Overhead(bytes, archive) - bytes : 0;
}

// Through the services the archive library asks too, so that one
// implementation answers both.
bool Request(File::FileHandle* storage, int64_t offset, int64_t length, bool wait, RangeStatus* status,
             CompletionCallback* callback, int32_t priority) {
    // The status is filled only by a waiting request and the callback is used only by one that
    // does not wait; the other argument is ignored.
    return wait ? MakeRangeLocalSync(storage, uint64_t(offset), uint64_t(length), status, priority)
                : MakeRangeLocalAsync(storage, uint64_t(offset), uint64_t(length), callback, priority);
}

}  // namespace

void AddLocalAmount(const char* path, int64_t offset, int64_t length, int64_t* local, int64_t* total) {
    *total += length;
    *local += IsStreamedFile(path) ? GetLocalBytesInRangeByPath(path, offset, length) : length;
}

void AddArchivedFileLocalAmount(const FileLocation& location, int64_t* local, int64_t* total) {
    ArchivedFile file;
    // A location that cannot be placed adds to neither sum, so a caller comparing local with total
    // sees no gap for it.
    if (PlaceWithPath(location, &file)) {
        AddLocalAmount(file.archivePath, file.position, file.footprint, local, total);
    }
}

void AddOpenArchivedFileLocalAmount(HArcFile* file, int64_t* local, int64_t* total) {
    FileLocation location;
    if (System_Vessa::DescribeFileLocality(file, &location) && location.m_archive != 0) {
        AddArchivedFileLocalAmount(location, local, total);
    }
}

void AddNamedArchivedFileLocalAmount(ArchiveHandle archive, const char* name, int64_t* local,
                                     int64_t* total) {
    FileLocation location;
    if (name != nullptr && LocateFile(archive, name, nullptr, 0, &location)) {
        AddArchivedFileLocalAmount(location, local, total);
    }
}

void AddArchivedRangeLocalAmount(ArchiveHandle archive, const char* name, int64_t offset, int64_t length,
                                 int64_t* local, int64_t* total) {
    ArchivedFile file;
    // An empty file also ends here, since offset 0 is not below a stored size of 0.
    if (offset < 0 || length < 0 || !Find(archive, name, &file) || offset >= file.storedSize) {
        return;
    }
    length = std::min(length, file.storedSize - offset);
    // Both ends are moved by the digests that come before them. If the overhead were 16 for the
    // first 100 bytes and 32 for the first 200, offset 100 with length 100 would give 116 to 232,
    // and 116 bytes would be counted.
    const int64_t start = offset + ChunkOverhead(offset, file.archive);
    const int64_t end = offset + length + ChunkOverhead(offset + length, file.archive);
    AddLocalAmount(file.archivePath, file.position + start, end - start, local, total);
}

bool IsArchivedRangeLocal(ArchiveHandle archive, const char* name, int64_t offset, int64_t length) {
    int64_t local = 0;
    int64_t total = 0;
    AddArchivedRangeLocalAmount(archive, name, offset, length, &local, &total);
    // A file that is not found, or a range that starts past its end, adds nothing, and 0 >= 0 then
    // answers true.
    return local >= total;
}

bool MakeFileRangeLocal(HArcFile* file, int64_t offset, int64_t length, bool wait, RangeStatus* status,
                        CompletionCallback* callback, int32_t priority) {
    FileLocation location;
    ArchivedFile placed;
    if (!System_Vessa::DescribeFileLocality(file, &location) || !Place(location, &placed) ||
        placed.storedSize <= 0 || offset < 0) {
        return false;
    }
    // The inner min keeps the remainder from going negative. With 1000 stored bytes, offset 900
    // and length 300 leave 100, while offset 1200 leaves 0.
    length = std::min(length, placed.storedSize - std::min(offset, placed.storedSize));
    if (length <= 0) {
        // No request is made here, so neither the status nor the callback is touched.
        return true;
    }
    return Request(placed.storage, placed.position + offset, length, wait, status, callback, priority);
}

bool MakeBlockRangeLocal(ArchiveHandle archive, uint32_t blockIndex, int64_t offset, int64_t length,
                         bool wait) {
    FileLocation location;
    ArchivedFile placed;
    if (!System_Vessa::LocateBlock(archive, blockIndex, &location) || !Place(location, &placed)) {
        return true;
    }
    // Tested after the lookup, so a negative offset fails only for a block that exists.
    if (offset < 0) {
        return false;
    }
    // Cut at the block's own end, so that nothing behind it is fetched.
    length = std::min(length, placed.footprint - std::min(offset, placed.footprint));
    if (length <= 0) {
        return true;
    }
    // No status or callback goes along, so the returned value is all the caller learns.
    return Request(placed.storage, placed.position + offset, length, wait, nullptr, nullptr, 0);
}

bool IsSectorTableLocal(ArchiveHandle archive, uint32_t blockIndex) {
    FileLocation location;
    ArchivedFile placed;
    if (!System_Vessa::LocateBlock(archive, blockIndex, &location) || !Place(location, &placed)) {
        return true;
    }
    // The casts lose nothing, as Place took both values from unsigned ones and bounded them.
    return IsRangeLocal(placed.storage, uint64_t(placed.position), uint64_t(placed.footprint));
}

}  // namespace Korvanta::Streaming
