// StorageEntry: everything streaming keeps for one streamed file (its data
// size, backing store, sources, the blocks waiting to be written and what
// is fetched ahead of its reader), kept in the process-wide storage map by
// path id while the storage thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "streaming/sources/BlockPool.h"
#include "streaming/sources/ReadAhead.h"
#include "streaming/storage/StorageSource.h"

namespace Korvanta::Streaming {
class StreamingRequest;
}

namespace Korvanta::Storage {

struct PendingWrite {
    Streaming::StreamingRequest* m_request = nullptr;
    PoolHandle m_handle = 0;
    int64_t m_offset = 0;
    uint32_t m_length = 0;
};

// Requests whose write step ended, to be told so once the storage mutex is
// no longer held (their release may run a completion callback).
using WriteCompletions = std::vector<std::pair<Streaming::StreamingRequest*, bool>>;
void FinishWriteSteps(WriteCompletions& completions);

class StorageEntry {
public:
    StorageEntry();
    ~StorageEntry();
    StorageEntry(const StorageEntry&) = delete;
    StorageEntry& operator=(const StorageEntry&) = delete;

    // One reference less under the storage mutex; the last one takes the
    // entry out of the map and destroys it.
    static void Release(StorageEntry* entry);

    // Queues a block write holding its own use of the slots; a request gets
    // a pending step and a reference for it.
    static bool QueueWrite(StorageEntry* entry, Streaming::StreamingRequest* request, int64_t offset,
                           uint32_t length, PoolHandle handle);
    // The same, counting the bytes into the core's rate meter.
    static bool QueueWriteLocked(StorageEntry* entry, Streaming::StreamingRequest* request, PoolHandle handle,
                                 int64_t offset, int64_t length);
    // Writes queued blocks up to about the budget; true when the queue is empty.
    static bool DrainWrites(StorageEntry* entry, int64_t budget, WriteCompletions& completions);
    // Every queued write, then the bitfield.
    static bool FlushAll(StorageEntry* entry);
    // One fetch round of a request: 0 done, 1 more to do, 2 error, 3 only
    // runs whose writes are still queued are missing (or every pool slot
    // is taken until queued writes are done).
    static int32_t FetchMissing(StorageEntry* entry, Streaming::StreamingRequest* request);

    // Whether [offset, offset + length) starts inside a queued write; the
    // run is cut to what no queued write covers. Under the storage mutex.
    void SkipPendingWrites(StorageRange& run) const;
    // What was downloaded already of [offset, offset + length): from the
    // queued write that holds the offset, or from the store once written.
    // True with the length set to what was copied; otherwise false, with
    // the length cut where a queued write begins, so that the caller
    // fetches only what nobody has fetched.
    bool TakeDownloaded(void* buffer, int64_t offset, uint32_t* length);

    // The backing store's answers, under the storage mutex; without a store
    // false (0 bytes), as for a file nothing of which is kept.
    bool Read(void* buffer, int64_t offset, int64_t length);
    bool IsRangeLocal(int64_t offset, int64_t length);
    bool IsFullyLocal();
    int64_t GetLocalBytesInRange(int64_t offset, int64_t length);
    bool MarkRemote(int64_t offset, int64_t length);
    bool Matches(const char* path, int64_t dataSize, int32_t fileVersion);
    bool MatchesVersion(int32_t fileVersion);
    // Written at once, under the store write mutex and the storage mutex.
    bool WriteBlocks(const void* buffer, int64_t offset, uint32_t length);
    // Takes the store (unless it is the one held) and the data size; the
    // store held before is destroyed once no mutex is held.
    void SetBackingStore(BackingStore* store, int64_t dataSize);
    // [offset, offset + length) of the range from the primary source,
    // without the storage mutex (a source, once set, stays for the entry's life).
    bool ReadFromSource(const StorageRange& range, void* buffer);

    // Read by fetches without the storage mutex; a reopen may set it.
    std::atomic<int64_t> m_dataSize{0};
    int32_t m_blockSize;
    std::atomic<int32_t> m_refCount{1};
    std::unique_ptr<BackingStore> m_backingStore;
    std::unique_ptr<StorageSource> m_secondSource;
    std::unique_ptr<StorageSource> m_primarySource;
    std::deque<PendingWrite> m_pending;
    ReadAhead m_readAhead;
};

// The storage mutex, taken before the pool's and after the open records'.
std::recursive_mutex& StorageMutex();
// Held by whoever drains queued writes, which write a store's bytes without
// the storage mutex, and by whoever replaces or closes a store; taken
// before the storage mutex.
std::mutex& StoreWriteMutex();

// A counted use of the entry of a path id.
class StorageRef {
public:
    StorageRef() = default;
    ~StorageRef() { Reset(); }
    StorageRef(const StorageRef&) = delete;
    StorageRef& operator=(const StorageRef&) = delete;

    // Takes the entry of the id, making it unless findOnly; none while the
    // storage thread is not running or stopping. The previous one is released.
    void Acquire(uint32_t pathId, bool findOnly);
    void Reset();
    // Hands the counted use to the caller (released later with
    // StorageEntry::Release); the ref holds nothing afterwards.
    StorageEntry* Detach() {
        StorageEntry* entry = m_entry;
        m_entry = nullptr;
        m_id = 0;
        return entry;
    }
    uint32_t Id() const { return m_id; }
    StorageEntry* Entry() const { return m_entry; }

private:
    uint32_t m_id = 0;
    StorageEntry* m_entry = nullptr;
};

bool StartStorageThread();
// Drains every entry's queued writes and closes their backing stores (the
// bitfields written), then stops the thread and forgets the map. Entries
// still referenced live on, with no backing store, until their last release.
void StopStorageThread();
bool IsStorageThreadStarted();
// Wakes the storage thread.
void SignalStorageThread();

// Whether the storage map holds an entry for the id (under the storage
// mutex: the storage thread changes the map); false while the thread is
// not running.
bool HasStorageEntry(uint32_t pathId);
// Adds every stored entry's local bytes and data size to the totals
// (entries without backing store count nothing).
void GetStorageTotals(int64_t* localBytes, int64_t* dataBytes);
// Counts the counter down (or up) under the storage mutex and wakes the
// storage thread when it reaches 0.
void AdjustStorageCounter(int32_t* counter, bool decrement);

}  // namespace Korvanta::Storage
