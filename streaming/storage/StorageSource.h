// The sources a streamed file's bytes come from, and the interface of the
// local one, the backing store (a partial file in either layout), as the
// streaming layer, the range fetcher and the storage thread use them.
#pragma once

#include <cstdint>
#include <cstring>

namespace Korvanta::Storage {

// In and out record of the range questions: the range, its block count once
// aligned, and whether a missing run reaches the end of what was asked.
struct StorageRange {
    int64_t m_offset = 0;
    int64_t m_length = 0;
    uint32_t m_blockCount = 0;
    bool m_reachesEnd = false;
};

struct MissingRun {
    int64_t m_offset = 0;
    uint32_t m_blockCount = 0;
    int64_t m_length = 0;
};

enum class SourceKind : uint8_t { kHttp = 0, kPartialFile = 3, kCache = 4 };

class StorageSource {
public:
    explicit StorageSource(SourceKind kind) : m_kind(kind) {}
    virtual ~StorageSource() = default;
    StorageSource(const StorageSource&) = delete;
    StorageSource& operator=(const StorageSource&) = delete;

    // Copies a present range into the buffer.
    virtual bool Read(void* buffer, int64_t offset, int64_t length) = 0;
    // The same, every byte also copied to mirror (a pool slot the bytes are
    // written from later); a source that can fill both as the bytes come
    // spares the caller a copy afterwards.
    virtual bool ReadMirrored(void* buffer, void* mirror, int64_t offset, int64_t length) {
        if (!Read(buffer, offset, length)) {
            return false;
        }
        if (mirror != nullptr && length > 0) {
            std::memcpy(mirror, buffer, static_cast<size_t>(length));
        }
        return true;
    }
    // Moves the range start past present blocks; false when all was present.
    virtual bool SkipLocalPrefix(StorageRange& range) = 0;
    // Sets the length to the run of missing blocks at the start.
    virtual bool GetMissingExtent(StorageRange& range) = 0;
    // Widens the range to whole blocks.
    virtual void AlignRange(StorageRange& range) = 0;

    SourceKind Kind() const { return m_kind; }

private:
    SourceKind m_kind;
};

class BackingStore : public StorageSource {
public:
    BackingStore() : StorageSource(SourceKind::kPartialFile) {}

    virtual int32_t GetBlockSize() = 0;
    virtual int64_t GetLocalByteCount() = 0;
    // Writes whole blocks (or the short last one) and marks them present.
    virtual bool WriteBlocks(const void* buffer, int64_t offset, uint32_t length) = 0;
    // WriteBlocks in two steps, so that the storage thread writes the bytes
    // without the storage mutex and marks them present under it.
    virtual bool WriteBlockData(const void* buffer, int64_t offset, uint32_t length) {
        return WriteBlocks(buffer, offset, length);
    }
    virtual void MarkBlocksPresent(int64_t, uint32_t) {}
    virtual bool FlushBitfield() = 0;
    virtual bool Close() = 0;
    // Writes any range, then MarkWritten.
    virtual bool WriteRaw(const void* buffer, int64_t offset, uint32_t length) = 0;
    virtual void MarkWritten(int64_t offset, uint32_t length) = 0;
    virtual bool IsRangeLocal(int64_t offset, int64_t length) = 0;
    virtual int64_t GetLocalBytesInRange(int64_t offset, int64_t length) = 0;
    // Clears blocks so that they are fetched again.
    virtual bool MarkRemote(int64_t offset, int64_t length) = 0;
    virtual bool IsFullyLocal() = 0;
    // True when this object does not hold the lock file.
    virtual bool IsLockMissing() = 0;
    virtual bool FindMissingRun(int64_t offset, int64_t length, MissingRun& run) = 0;
    virtual bool Matches(const char* path, int64_t dataSize, int32_t fileVersion) = 0;
    virtual bool MatchesVersion(int32_t fileVersion) = 0;
};

}  // namespace Korvanta::Storage
