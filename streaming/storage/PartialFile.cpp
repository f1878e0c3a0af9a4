// PartialFile: open with retries, loading or rebuilding the header, block
// writes with coalesced bitfield flushes, and close.
#include "streaming/storage/PartialFile.h"

#include <cstdlib>
#include <cstring>

#include "core/error/ErrorState.h"
#include "core/time/Time.h"
#include "streaming/storage/BitfieldFactory.h"
#include "streaming/storage/LockFile.h"
#include "streaming/storage/OpenRetry.h"
#include "streaming/storage/PartialFileTrailer.h"

namespace Korvanta::Storage {
namespace {

// Read, write, share, write-fresh, append, and both preallocation ways.
constexpr uint32_t kDataFileMode = 0x620F;

// The block count is tried with the default block size, the one a new PartialFile starts with; a
// negative count means the size cannot be used.
bool IsWithinLimits(const char* path, int64_t dataSize) {
    return path != nullptr && *path != '\0' && dataSize >= 0 && dataSize <= kMaxPartialDataSize &&
           BlockCountFor(dataSize, GetDefaultBlockSize()) >= 0;
}

// Close compares this digest with the one taken at load to learn whether any bit changed. A null
// bitfield gives the default value.
Hash::MD5Value DigestOf(const Bitfield* bitfield) {
    if (bitfield == nullptr) {
        return Hash::MD5Value{};
    }
    return Hash::MD5DigestValue(bitfield->m_data, static_cast<size_t>(bitfield->m_byteCount));
}

}  // namespace

// Copies the lock holder, so the caller's copy and m_lock refer to the same open lock file. One of
// the two must be detached before the other is released.
PartialFile::PartialFile(int64_t dataSize, int32_t fileVersion, const File::LockFileHolder& lock,
                         const PreallocateRequest* request)
    : PartialFileBase(dataSize, GetDefaultBlockSize(), fileVersion, lock),
      m_lastFlushTick(Time::GetTickCount()) {
    if (request != nullptr) {
        m_request = *request;
    }
    m_request.m_request.m_size = static_cast<uint64_t>(WholeFileSize());
}

// The lock goes last: Close may still write the bitfield, which is allowed only to the lock's
// holder.
PartialFile::~PartialFile() {
    Close();
    DestroyBitfield();
    ReleaseLock(&m_lock);
}

// The layout is data, then bitfield bytes, then trailer. WriteBitfieldRange and WriteTrailer
// compute their offsets from the same layout, so the three must change together.
int64_t PartialFile::WholeFileSize() const {
    const int64_t bytes = BitfieldBytesForData(m_dataSize, m_blockSize);
    return m_dataSize + (bytes < 0 ? 0 : bytes) + kTrailerSize;
}

// Each attempt builds a new PartialFile around the one lock taken up front. A failed attempt
// passes the lock back to the local holder and detaches its own copy, so that deleting the object
// does not release it; on success the object keeps it. If all attempts fail, the local holder is
// released here.
PartialFile* PartialFile::Open(const FileStackCell* chain, const char* path, int64_t dataSize,
                               int32_t fileVersion, const PreallocateRequest* request) {
    if (!IsWithinLimits(path, dataSize) || !File::CreateDirectoryForPath(path)) {
        return nullptr;
    }
    File::LockFileHolder lock;
    TakeOpenLock(path, &lock);
    PartialFile* result = nullptr;
    auto* given = const_cast<PreallocateRequest*>(request);
    const bool opened = RunOpenAttempts(request, [&]() {
        auto* file = new PartialFile(dataSize, fileVersion, lock, request);
        if (!file->m_data.Open(chain, path, kDataFileMode)) {
            lock = file->m_lock;
            DetachLock(&file->m_lock);
            delete file;
            return AttemptResult::kRetry;
        }
        // Only an empty file is made sparse at this point, and only by the lock's holder; a file
        // with content is handled by MakeSparse after loading.
        if (file->m_request.m_sparse && file->m_data.GetSize() == 0 && !lock.IsMissing()) {
            file->m_data.SetSparse(true);
        }
        const LoadResult loaded = file->LoadHeader();
        if (loaded == LoadResult::kLoaded) {
            // Set only after a successful load, so deleting the object of a failed attempt writes
            // no bitfield from Close.
            file->m_loaded = true;
            result = file;
            return AttemptResult::kDone;
        }
        if (given != nullptr) {
            // Preallocation works on the object's own copy of the request. Copying the status back
            // lets RunOpenAttempts see a cancel before the next attempt.
            given->m_request.m_status = file->m_request.m_request.m_status;
        }
        lock = file->m_lock;  // a stale lock may have been taken meanwhile
        DetachLock(&file->m_lock);
        delete file;
        return loaded == LoadResult::kFatal ? AttemptResult::kStop : AttemptResult::kRetry;
    });
    if (!opened) {
        ReleaseLock(&lock);
        return nullptr;
    }
    if (result->m_request.m_sparse && !result->IsLockMissing()) {
        result->MakeSparse();
    }
    return result;
}

PartialFile* PartialFile::OpenWithDefaultStack(const char* path, int64_t dataSize, int32_t fileVersion,
                                               const PreallocateRequest* request) {
    return Open(nullptr, path, dataSize, fileVersion, request);
}

// Works on a handle the caller keeps: m_ownsHandle is false, so Close detaches it instead of
// closing it, also when this method fails and deletes the object. A new file takes its data size
// from the handle and starts with no block present; otherwise sizes, version and bitfield come
// from the trailer.
PartialFile* PartialFile::CreateForHandle(File::FileHandle* handle, bool isNew, bool takeLock) {
    if (handle == nullptr || handle->m_name == nullptr) {
        return nullptr;
    }
    File::LockFileHolder lock;
    if (takeLock) {
        TakeOpenLock(handle->m_name, &lock);
    }
    auto* file = new PartialFile(0, 0, lock, nullptr);
    file->m_data.Adopt(handle);
    file->m_ownsHandle = false;
    if (isNew) {
        file->m_dataSize = file->m_data.GetSize();
        if (!IsWithinLimits(handle->m_name, file->m_dataSize) || !file->CreateBitfield(false)) {
            delete file;
            return nullptr;
        }
    } else {
        Bitfield* bitfield = nullptr;
        if (!ReadPartialFileTrailer(file->m_data, &bitfield, &file->m_blockSize, &file->m_dataSize,
                                    &file->m_fileVersion)) {
            delete file;
            return nullptr;
        }
        file->m_bitfield = bitfield;
        file->m_loadedDigest = DigestOf(bitfield);
        file->m_complete = AllSetThrough(bitfield, file->BlockCount() - 1);
        file->m_loaded = true;
    }
    // The constructor computed this with a data size of 0, so it is worked out again from the real
    // sizes.
    file->m_request.m_request.m_size = static_cast<uint64_t>(file->WholeFileSize());
    return file;
}

// Three outcomes steer the loop in Open: kLoaded ends it with success, kFailed leads to another
// attempt, and kFatal stops it. A brand-new file has size 0, so unless its data size is also 0 it
// finds no trailer and is built as new further down.
PartialFile::LoadResult PartialFile::LoadHeader() {
    const int64_t size = m_data.GetSize();
    if (m_loaded || size < 0) {
        return LoadResult::kFailed;
    }
    if (size == m_dataSize) {
        // A complete plain file: every block present, a trailer appended.
        if (!CreateBitfield(true)) {
            return LoadResult::kFailed;
        }
        // Without the lock the header cannot be written yet, so a later attempt may do better.
        // With the lock held, the failure came from the disk and ends the open.
        return RebuildHeader()   ? LoadResult::kLoaded
               : IsLockMissing() ? LoadResult::kFailed
                                 : LoadResult::kFatal;
    }
    Bitfield* read = nullptr;
    int32_t blockSize = 0;
    int64_t dataSize = 0;
    int32_t version = 0;
    if (ReadPartialFileTrailer(m_data, &read, &blockSize, &dataSize, &version)) {
        // The sign of the version is ignored, so 5 matches -5. Widening first keeps the absolute
        // value of the smallest 32-bit number representable.
        if (dataSize == m_dataSize && std::llabs(int64_t{version}) == std::llabs(int64_t{m_fileVersion})) {
            m_bitfield = read;
            m_blockSize = blockSize;
            m_loadedDigest = DigestOf(read);
            m_complete = AllSetThrough(read, BlockCount() - 1);
            return LoadResult::kLoaded;
        }
        // A trailer for another size or version is not used: its bitfield goes back to the
        // factory, and the lock's holder goes on to rebuild the file as new.
        ReturnToFactory(read);
    }
    // Without the lock the file may be the holder's, half built: this
    // attempt fails and a later one finds its trailer.
    if (IsLockMissing()) {
        return LoadResult::kFailed;
    }
    // No usable trailer (a damaged file, or one a kill left before its
    // header was written): the file starts again as new, every block
    // missing, so that it is fetched again instead of refused for good.
    if (!CreateBitfield(false)) {
        return LoadResult::kFailed;
    }
    m_request.m_request.m_size = static_cast<uint64_t>(WholeFileSize());
    // A sparse file takes up space only as blocks arrive, so neither the room check nor
    // preallocation applies. Otherwise only the growth over the present size has to fit.
    if (!m_request.m_sparse) {
        if (!HasRoomFor(m_data, m_data.Name(), WholeFileSize() - size)) {
            File::PushError(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk",
                            File::kOriginPartialFiles);
            return LoadResult::kFatal;
        }
        if (!m_data.Preallocate(&m_request.m_request)) {
            return LoadResult::kFailed;
        }
    }
    return RebuildHeader() ? LoadResult::kLoaded : LoadResult::kFatal;
}

// Brings the file to full size, writes the bitfield, then the trailer, and stops at the first step
// that fails. The trailer comes last because LoadHeader takes a readable trailer as proof of a
// usable header. For an empty file the block range ends at -1 and no bitfield is written.
bool PartialFile::RebuildHeader() {
    if (IsLockMissing()) {
        return false;
    }
    const int64_t whole = WholeFileSize();
    bool ok = m_data.GetSize() == whole || m_data.SetSize(whole);
    ok = ok && WriteBitfieldRange(0, BlockCount() - 1) && WriteTrailer(false) && m_data.Flush();
    if (!ok) {
        m_data.Flush();
        NoteIfDiskFull();
        File::PushError(0, "Storage::PartialFile::RebuildHeader - Failed to write to disk",
                        File::kOriginPartialFiles);
    }
    return ok;
}

bool PartialFile::WriteTrailer(bool flush) {
    uint8_t bytes[kTrailerSize];
    EncodeTrailer(MakeTrailer(m_fileVersion, m_dataSize, m_blockSize), bytes);
    const int64_t at = WholeFileSize() - kTrailerSize;
    bool ok = m_data.WriteExact(bytes, at, kTrailerSize);
    if (ok && flush) {
        ok = m_data.Flush();
    }
    return ok;
}

// Only the lock's holder writes the bitfield on disk. Without the lock, even after a try at a
// stale one, nothing is written and the answer is still true, so callers do not treat it as a disk
// failure.
bool PartialFile::WriteBitfieldRange(int32_t first, int32_t last) {
    RetakeLockIfStale(&m_lock);
    if (IsLockMissing() || m_bitfield == nullptr) {
        return true;
    }
    if (first < 0 || last < first || last >= m_bitfield->m_bitCount) {
        return true;  // nothing to write (an empty file has no bitfield bytes)
    }
    // The blocks a bit marks must be on the disk before the bit is.
    if (!m_data.Flush()) {
        return false;
    }
    // Whole bytes are written: for blocks 3 to 9 these are bytes 0 and 1, so the bits of blocks 0
    // to 2 and 10 to 15 go out too, with their present values.
    const ByteSpan span = BitfieldByteSpan(m_bitfield, first, last);
    const bool ok = m_data.WriteExact(span.m_first, m_dataSize + span.m_firstByte,
                                      static_cast<uint64_t>(span.m_byteCount));
    // Renews the lock file's age, which other processes use to decide whether to try for the lock.
    File::Touch(&m_lock);
    return ok;
}

// Keeps a single span, with -1 for none. Blocks 2 and 40 give 2 to 40; the bits between are
// written again from memory, which costs a few bytes but changes nothing.
void PartialFile::NoteDirtyBlocks(int32_t first, int32_t last) {
    m_dirtyFirst = m_dirtyFirst < 0 ? first : std::min(m_dirtyFirst, first);
    m_dirtyLast = m_dirtyLast < 0 ? last : std::max(m_dirtyLast, last);
}

bool PartialFile::FlushBitfield() {
    if (m_dirtyFirst < 0 || m_dirtyLast < 0) {
        return true;
    }
    // On failure the range and the tick stay as they were, so the next call to MarkBlocksPresent
    // tries again.
    if (!WriteBitfieldRange(m_dirtyFirst, m_dirtyLast)) {
        return false;
    }
    m_dirtyFirst = -1;
    m_dirtyLast = -1;
    m_lastFlushTick = Time::GetTickCount();
    return true;
}

// The data is written before the blocks are marked, so a failed write leaves them missing.
bool PartialFile::WriteBlocks(const void* buffer, int64_t offset, uint32_t length) {
    if (!WriteBlockData(buffer, offset, length)) {
        return false;
    }
    MarkBlocksPresent(offset, length);
    return true;
}

bool PartialFile::WriteBlockData(const void* buffer, int64_t offset, uint32_t length) {
    return buffer != nullptr && IsBlockWrite(offset, length) && m_data.WriteExact(buffer, offset, length);
}

void PartialFile::MarkBlocksPresent(int64_t offset, uint32_t length) {
    if (length > 0) {
        const int32_t first = static_cast<int32_t>(offset / m_blockSize);
        // The last byte decides the last block: offset 16384 with length 32768 ends at byte 49151,
        // so blocks 1 and 2 are marked, not 3.
        const int32_t last = static_cast<int32_t>((offset + length - 1) / m_blockSize);
        SetBlocksPresent(first, last);
        NoteDirtyBlocks(first, last);
    }
    // Unsigned subtraction gives the right gap even across a wrap of the 32-bit count.
    const uint32_t elapsed = Time::GetTickCount() - m_lastFlushTick;
    // The low 12 bits of the offset lengthen the interval by up to 4095 ms; an offset that is a
    // multiple of 4096 adds nothing. The check also runs for a zero length, so such a call can
    // still flush older marks.
    if (elapsed >= kBitfieldFlushIntervalMs + static_cast<uint32_t>(offset & 0xfff)) {
        FlushBitfield();
    }
}

bool PartialFile::Close() {
    bool ok = true;
    if (m_loaded) {
        // The digest also catches bits changed without NoteDirtyBlocks, which is why the whole
        // bitfield is then marked dirty. If nothing differs from the loaded state, no write is
        // made.
        if (DigestOf(m_bitfield) != m_loadedDigest) {
            NoteDirtyBlocks(0, BlockCount() - 1);
            ok = FlushBitfield();
        }
    }
    if (m_ownsHandle) {
        // The close comes first in the expression so that it runs even when the flush failed.
        ok = m_data.Close() && ok;
    } else {
        m_data.Detach();
    }
    // Keeps a second call, such as the one from the destructor, from writing the bitfield again.
    m_loaded = false;
    return ok;
}

void PartialFile::MakeSparse() {
    char directory[File::kFullPathSize];
    if (!File::GetWorkingDirectory(directory, sizeof directory)) {
        return;
    }
    directory[3] = '\0';  // the root of the working directory
    File::FileInfo info{};
    if (!File::IsSparseSupported(directory) || !m_data.GetInfo(&info)) {
        return;
    }
    m_data.SetSparse(true);
    // Walks the data from one run of missing blocks to the next and zeroes each, leaving present
    // blocks alone. Every pass moves the offset past the run just handled.
    for (int64_t offset = 0; offset < m_dataSize;) {
        MissingRun run;
        const bool reachedEnd = FindMissingRun(offset, m_dataSize - offset, run);
        if (run.m_length > 0) {
            m_data.SetZeroRange(run.m_offset, run.m_length);
            offset = run.m_offset + run.m_length;
        }
        // A run without length would leave the offset where it is, so the loop must end here too.
        if (reachedEnd || run.m_length <= 0) {
            break;
        }
    }
}

}  // namespace Korvanta::Storage
