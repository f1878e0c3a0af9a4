// The block bookkeeping that both partial-file layouts share: which blocks
// are present, range questions for the fetcher, raw writes counted into
// blocks, the lock file and the bitfield's life through the factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/file/FileInfo.h"
#include "core/file/LockFileHolder.h"
#include "streaming/storage/Bitfield.h"
#include "streaming/storage/PartialBlockTracker.h"
#include "streaming/storage/StorageFile.h"
#include "streaming/storage/StorageSource.h"

namespace Korvanta::Storage {

constexpr int32_t kDefaultBlockSize = 16384;
// The largest streamed file a partial file is made for, so that neither the
// bitfield nor preallocation can be driven to absurd sizes.
constexpr int64_t kMaxPartialDataSize = int64_t{1} << 40;

// The block size new partial files get; the streaming globals may change it.
int32_t GetDefaultBlockSize();
void SetDefaultBlockSize(int32_t blockSize);

// Copied into a partial file at open: the core's request and whether the
// data file is to be sparse.
struct PreallocateRequest {
    File::PreallocationRequest m_request;
    bool m_sparse = false;
};

// ceil(data size / block size); -1 when out of range.
int64_t BlockCountFor(int64_t dataSize, int32_t blockSize);
// The bytes of a bitfield for the data size; -1 when out of range.
int64_t BitfieldBytesForData(int64_t dataSize, int32_t blockSize);

class PartialFileBase : public BackingStore {
public:
    ~PartialFileBase() override;

    bool Read(void* buffer, int64_t offset, int64_t length) override;
    bool SkipLocalPrefix(StorageRange& range) override;
    bool GetMissingExtent(StorageRange& range) override;
    void AlignRange(StorageRange& range) override;
    int32_t GetBlockSize() override { return m_blockSize; }
    int64_t GetLocalByteCount() override;
    bool WriteRaw(const void* buffer, int64_t offset, uint32_t length) override;
    void MarkWritten(int64_t offset, uint32_t length) override;
    bool IsRangeLocal(int64_t offset, int64_t length) override;
    int64_t GetLocalBytesInRange(int64_t offset, int64_t length) override;
    bool MarkRemote(int64_t offset, int64_t length) override;
    bool IsFullyLocal() override { return m_complete; }
    bool IsLockMissing() override { return m_lock.IsMissing(); }
    bool FindMissingRun(int64_t offset, int64_t length, MissingRun& run) override;
    bool Matches(const char* path, int64_t dataSize, int32_t fileVersion) override;
    bool MatchesVersion(int32_t fileVersion) override { return m_fileVersion == fileVersion; }
    // Remembers bitfield blocks to write; nothing in the base.
    virtual void NoteDirtyBlocks(int32_t first, int32_t last);

    // Every block present.
    void MarkAllLocal();

    int64_t GetDataSize() const { return m_dataSize; }
    int32_t GetFileVersion() const { return m_fileVersion; }
    // The version Matches and MatchesVersion compare against from now on.
    void SetFileVersion(int32_t fileVersion) { m_fileVersion = fileVersion; }
    int32_t BlockCount() const;
    const Bitfield* GetBitfield() const { return m_bitfield; }
    const File::LockFileHolder& GetLock() const { return m_lock; }

protected:
    PartialFileBase(int64_t dataSize, int32_t blockSize, int32_t fileVersion,
                    const File::LockFileHolder& lock);

    // Offset a block multiple (and not negative); length whole blocks within
    // the data, or ending exactly at its end.
    bool IsBlockWrite(int64_t offset, uint32_t length) const;
    // Sets the bits of blocks first to last; complete once every block is present.
    void SetBlocksPresent(int32_t first, int32_t last);
    // Makes the bitfield through the factory and shares it under the data file's name.
    bool CreateBitfield(bool allPresent);
    // Shares a made bitfield under the name; a private empty one when sharing fails.
    static Bitfield* ShareOrCreate(const char* name, int32_t bitCount, Bitfield* made);
    void DestroyBitfield();
    static void ReturnToFactory(Bitfield* bitfield);

    int64_t m_dataSize;
    int32_t m_blockSize;
    int32_t m_fileVersion;
    StorageFile m_data;
    Bitfield* m_bitfield = nullptr;
    // Asked without the storage mutex by threads that do not write blocks.
    std::atomic<bool> m_complete{false};
    File::LockFileHolder m_lock;
    std::unique_ptr<PartialBlockTracker> m_tracker;

private:
    int32_t BlockOf(int64_t offset) const { return static_cast<int32_t>(offset / m_blockSize); }
    int32_t SizeOfBlock(int32_t block) const;
    bool IsBytePresent(int64_t offset);
    void RefreshComplete();
};

}  // namespace Korvanta::Storage
