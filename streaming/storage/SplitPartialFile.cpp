// SplitPartialFile: open with retries (the meta file rewritten empty when it
// is missing, of the wrong size or describes another version of the data),
// block writes flushed into the meta file at once, and close.
#include "streaming/storage/SplitPartialFile.h"

#include <cstring>

#include "core/file/File.h"
#include "streaming/storage/BitfieldFactory.h"
#include "streaming/storage/LittleEndian.h"
#include "streaming/storage/LockFile.h"
#include "streaming/storage/OpenRetry.h"

namespace Korvanta::Storage {
namespace {

constexpr uint32_t kDataFileMode = 0x620F;
// Read, write, share, write-fresh, append; created when missing.
constexpr uint32_t kMetaFileMode = 0x20F;

// The header as stored, when it has the magic.
bool ReadHeaderFields(StorageFile& meta, MetaHeader* header) {
    // The 24 bytes are the magic at 0, the data size at 8, the file version at 16 and the block
    // size at 20, the same offsets WriteMetaHeader stores to. The header is left untouched when
    // the read or the magic check fails.
    uint8_t bytes[kMetaHeaderSize];
    if (!meta.ReadExact(bytes, 0, kMetaHeaderSize) || memcmp(bytes, "PARTIAL1", 8) != 0) {
        return false;
    }
    header->m_dataSize = LoadLE<int64_t>(bytes + 8);
    header->m_fileVersion = LoadLE<int32_t>(bytes + 16);
    header->m_blockSize = static_cast<int32_t>(LoadLE<uint32_t>(bytes + 20));
    return true;
}

}  // namespace

// The object starts with its own copy of the lock and no open files. m_open stays false until Open
// has finished, so destroying it earlier writes nothing.
SplitPartialFile::SplitPartialFile(int64_t dataSize, int32_t fileVersion, const File::LockFileHolder& lock)
    : PartialFileBase(dataSize, GetDefaultBlockSize(), fileVersion, lock) {}

// Closing a second time after an explicit Close is harmless to the files, as m_open is false by
// then.
SplitPartialFile::~SplitPartialFile() {
    Close();
}

// A bitfield of 13 bytes gives 24 + 13 = 37; a null one gives just the header's 24.
int64_t SplitPartialFile::GetMetaSize(const Bitfield* bitfield) {
    return kMetaHeaderSize + (bitfield != nullptr ? bitfield->m_byteCount : 0);
}

bool SplitPartialFile::WriteMetaHeader(StorageFile& meta, File::LockFileHolder* lock, int64_t dataSize,
                                       int32_t blockSize, int32_t fileVersion, const Bitfield* bitfield) {
    RetakeLockIfStale(lock);
    // A true result therefore does not prove that the meta file now holds these bits, only that
    // nothing this process had to write failed.
    if (lock->IsMissing()) {
        return true;
    }
    uint8_t header[kMetaHeaderSize];
    memcpy(header, "PARTIAL1", 8);
    StoreLE<int64_t>(dataSize, header + 8);
    StoreLE<int32_t>(fileVersion, header + 16);
    StoreLE<uint32_t>(static_cast<uint32_t>(blockSize), header + 20);
    const int64_t bytes = bitfield != nullptr ? bitfield->m_byteCount : 0;
    bool ok = meta.WriteExact(header, 0, kMetaHeaderSize);
    ok = ok &&
         (bytes == 0 || meta.WriteExact(bitfield->m_data, kMetaHeaderSize, static_cast<uint64_t>(bytes)));
    // An older, longer bitfield would leave bytes behind the new one, and ReadMetaHeader rejects a
    // file whose size is not exact.
    ok = ok && meta.SetSize(GetMetaSize(bitfield));
    // Touch stands first in the expression so that the lock is touched even when a write has
    // failed.
    ok = File::Touch(lock) && ok;
    return ok;
}

bool SplitPartialFile::ReadMetaHeader(StorageFile& meta, int64_t* dataSize, int32_t* blockSize,
                                      int32_t* fileVersion, Bitfield* bitfield) {
    MetaHeader header;
    if (!ReadHeaderFields(meta, &header)) {
        return false;
    }
    const int64_t bytes = BitfieldBytesForData(header.m_dataSize, header.m_blockSize);
    const int64_t want = bitfield != nullptr ? bitfield->m_byteCount : 0;
    // The stored sizes must lead to exactly the byte count of the caller's bitfield, because that
    // many bytes are read into its buffer next. A negative count means the stored sizes are
    // unusable. With a null bitfield, only a header that needs no bitfield bytes passes.
    if (bytes < 0 || bytes != want || meta.GetSize() != kMetaHeaderSize + bytes) {
        return false;
    }
    if (bytes > 0 && !meta.ReadExact(bitfield->m_data, kMetaHeaderSize, static_cast<uint64_t>(bytes))) {
        return false;
    }
    *dataSize = header.m_dataSize;
    *blockSize = header.m_blockSize;
    *fileVersion = header.m_fileVersion;
    return true;
}

// The lock is taken once and carried from attempt to attempt, while each attempt builds a new
// object and opens both files afresh. On success the object keeps the lock; when all attempts fail
// it is released here.
SplitPartialFile* SplitPartialFile::Open(const FileStackCell* chain, const char* path, int64_t dataSize,
                                         int32_t fileVersion, const PreallocateRequest* request) {
    const int32_t blockSize = GetDefaultBlockSize();
    const int64_t count = BlockCountFor(dataSize, blockSize);
    // These checks come before the lock is taken, so returning here leaves nothing to release.
    if (path == nullptr || *path == '\0' || dataSize < 0 || dataSize > kMaxPartialDataSize || count < 0 ||
        GetBitfieldFactory() == nullptr || !File::CreateDirectoryForPath(path)) {
        return nullptr;
    }
    const std::string metaPath = WithSuffix(path, ".meta");
    File::LockFileHolder lock;
    TakeOpenLock(path, &lock);
    SplitPartialFile* result = nullptr;
    const bool opened = RunOpenAttempts(request, [&]() {
        auto* file = new SplitPartialFile(dataSize, fileVersion, lock);
        // An attempt may have retaken a stale lock, so the object's current lock is copied back
        // for the next attempt. It is then detached from the object, since the destructor's Close
        // would otherwise release it.
        auto fail = [&](AttemptResult answer) {
            lock = file->m_lock;
            DetachLock(&file->m_lock);
            file->m_meta.Close();
            file->m_data.Close();
            delete file;
            return answer;
        };
        if (!file->m_data.Open(chain, path, kDataFileMode)) {
            return fail(AttemptResult::kRetry);
        }
        // This has to be asked before the meta file is opened, because opening creates a missing
        // one.
        bool rewrite = File::GetPathType(chain, metaPath.c_str()) == File::kPathMissing;
        const int64_t size = file->m_data.GetSize();
        if (size != dataSize) {
            // A new, empty file with a data size of 1000 asks for room for 1000 bytes. Too little
            // room ends the attempts with kStop, whereas a failed open is tried again.
            if (!HasRoomFor(file->m_data, path, dataSize - size)) {
                return fail(AttemptResult::kStop);
            }
            // The caller's request is const and may be null, so the size is filled into a copy.
            PreallocateRequest copy = request != nullptr ? *request : PreallocateRequest{};
            copy.m_request.m_size = static_cast<uint64_t>(dataSize);
            file->m_data.Preallocate(&copy.m_request);
            file->m_data.SetSize(dataSize);
            // Bits stored for a file of another size say nothing about this one, so the meta file
            // starts over with every block missing.
            rewrite = true;
        }
        if (!file->m_meta.Open(chain, metaPath.c_str(), kMetaFileMode)) {
            return fail(AttemptResult::kRetry);
        }
        // Bits are rounded up to whole bytes: 17 blocks need (17 + 7) / 8 = 3 bytes, so the meta
        // file must be 27 bytes long.
        const int64_t bytes = (count + 7) / 8;
        MetaHeader stored;
        // The order matters: the stored fields are compared only after ReadHeaderFields has filled
        // them.
        if (!rewrite && (file->m_meta.GetSize() != kMetaHeaderSize + bytes ||
                         !ReadHeaderFields(file->m_meta, &stored) || stored.m_dataSize != dataSize ||
                         stored.m_blockSize != blockSize || stored.m_fileVersion != fileVersion)) {
            rewrite = true;  // another version of the data: every block is missing
        }
        if (rewrite) {
            // This bitfield only supplies the zero bits for the file and goes back to the factory
            // at once; the one the object keeps is made separately below.
            Bitfield* empty = GetBitfieldFactory()->Create(count);
            const bool written = empty != nullptr && WriteMetaHeader(file->m_meta, &file->m_lock, dataSize,
                                                                     blockSize, fileVersion, empty);
            ReturnToFactory(empty);
            if (!written) {
                return fail(AttemptResult::kRetry);
            }
        }
        // The new bitfield is handed to ShareOrCreate and not touched afterwards; sharing goes by
        // the name of the meta file.
        Bitfield* made = GetBitfieldFactory()->Create(count);
        file->m_bitfield =
            made != nullptr ? ShareOrCreate(file->m_meta.Name(), static_cast<int32_t>(count), made) : nullptr;
        if (file->m_bitfield == nullptr) {
            return fail(AttemptResult::kRetry);
        }
        ReadMetaHeader(file->m_meta, &file->m_dataSize, &file->m_blockSize, &file->m_fileVersion,
                       file->m_bitfield);
        // Completeness is derived from the bits, so it can be worked out only after they have been
        // read from the meta file.
        file->m_complete = file->IsRangeLocal(0, file->m_dataSize);
        file->m_open = true;
        result = file;
        return AttemptResult::kDone;
    });
    if (!opened) {
        ReleaseLock(&lock);
        return nullptr;
    }
    return result;
}

bool SplitPartialFile::FlushBitfield() {
    // The bits may have changed since the last flush, so the cached completeness is worked out
    // again from them.
    m_complete = IsRangeLocal(0, m_dataSize);
    // The blocks a bit marks must be on the disk before the bit is.
    const bool flushed = m_data.Flush();
    const bool written = WriteMetaHeader(m_meta, &m_lock, m_dataSize, m_blockSize, m_fileVersion, m_bitfield);
    return flushed && written;
}

// The bytes go first and the bits follow only when the write succeeded, so a failed write leaves
// its blocks marked as missing.
bool SplitPartialFile::WriteBlocks(const void* buffer, int64_t offset, uint32_t length) {
    if (!WriteBlockData(buffer, offset, length)) {
        return false;
    }
    MarkBlocksPresent(offset, length);
    return true;
}

// The bitfield is not touched here, so until MarkBlocksPresent is called for the same range the
// blocks still count as missing. Ranges that IsBlockWrite refuses are not written at all.
bool SplitPartialFile::WriteBlockData(const void* buffer, int64_t offset, uint32_t length) {
    return buffer != nullptr && IsBlockWrite(offset, length) && m_data.WriteExact(buffer, offset, length);
}

void SplitPartialFile::MarkBlocksPresent(int64_t offset, uint32_t length) {
    if (m_bitfield != nullptr && length > 0) {
        // With 1000-byte blocks, offset 2000 and length 1500 mark blocks 2 to 3, as 3499 / 1000 is
        // 3. The minus one keeps a write that ends on a block boundary from marking the next
        // block: length 1000 ends at 2999, still block 2. A length of zero has no last byte and is
        // excluded above.
        SetBlocksPresent(static_cast<int32_t>(offset / m_blockSize),
                         static_cast<int32_t>((offset + length - 1) / m_blockSize));
        FlushBitfield();
    }
}

// The last flush needs the open files, the bitfield and the lock, so those are given up only after
// it. An object that never finished opening, or was closed before, skips the flush.
bool SplitPartialFile::Close() {
    if (m_open) {
        FlushBitfield();
        m_meta.Close();
        m_data.Close();
        m_open = false;
    }
    DestroyBitfield();
    ReleaseLock(&m_lock);
    return true;
}

}  // namespace Korvanta::Storage
