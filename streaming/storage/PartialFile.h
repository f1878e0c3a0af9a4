// Korvanta::Storage::PartialFile: a streamed file stored in one file: the
// data at its own offsets, then the block bitfield, then the 24-byte trailer.
// Only the lock holder writes the bitfield and trailer; bitfield writes are
// coalesced and reach the disk only after the data they mark.
#pragma once

#include <cstdint>

#include "core/file/FileStack.h"
#include "core/hash/MD5.h"
#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {

// Bitfield writes during a stream of block writes come at most this often.
constexpr uint32_t kBitfieldFlushIntervalMs = 28000;

class PartialFile : public PartialFileBase {
public:
    // Null when the file cannot be opened and loaded (after the retries).
    static PartialFile* Open(const FileStackCell* chain, const char* path, int64_t dataSize,
                             int32_t fileVersion, const PreallocateRequest* request);
    static PartialFile* OpenWithDefaultStack(const char* path, int64_t dataSize, int32_t fileVersion,
                                             const PreallocateRequest* request);
    // Over a handle opened on the process stack, which stays the caller's.
    static PartialFile* CreateForHandle(File::FileHandle* handle, bool isNew, bool takeLock);

    ~PartialFile() override;

    bool WriteBlocks(const void* buffer, int64_t offset, uint32_t length) override;
    bool WriteBlockData(const void* buffer, int64_t offset, uint32_t length) override;
    void MarkBlocksPresent(int64_t offset, uint32_t length) override;
    bool FlushBitfield() override;
    bool Close() override;
    void NoteDirtyBlocks(int32_t first, int32_t last) override;

    bool IsLoaded() const { return m_loaded; }
    int32_t DirtyFirst() const { return m_dirtyFirst; }
    int32_t DirtyLast() const { return m_dirtyLast; }
    const PreallocateRequest& GetRequest() const { return m_request; }

private:
    enum class LoadResult { kLoaded, kFailed, kFatal };

    PartialFile(int64_t dataSize, int32_t fileVersion, const File::LockFileHolder& lock,
                const PreallocateRequest* request);

    LoadResult LoadHeader();
    bool RebuildHeader();
    bool WriteTrailer(bool flush);
    bool WriteBitfieldRange(int32_t first, int32_t last);
    void MakeSparse();
    int64_t WholeFileSize() const;

    PreallocateRequest m_request;
    int32_t m_dirtyFirst = -1;
    int32_t m_dirtyLast = -1;
    uint32_t m_lastFlushTick;
    Hash::MD5Value m_loadedDigest{};
    bool m_loaded = false;
    bool m_ownsHandle = true;
};

}  // namespace Korvanta::Storage
