// The storage map and "Streaming Storage Thread": entries by path id with
// counted references, queued block writes drained file by file, and the
// queue's fetch round of a request.
#include "streaming/queue/StorageEntry.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "core/time/RateMeter.h"
#include "streaming/queue/StreamingRequest.h"
#include "streaming/sources/FetchData.h"
#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {

namespace {

// Carries fetched blocks from a source to an entry's local store. A fetch round finds the next
// missing run, reads it into pool slots and queues it as a write; the storage thread drains the
// queue, marks the blocks present and completes the request's step. StorageRef objects count the
// users of an entry, and the last release drains and frees it. The write mutex is taken before the
// storage mutex, and completions are collected so that they run after both are left.
// StartStorageThread has to come first, because it makes the map that entries are found in.
constexpr int64_t kDrainBudget = 0x100000;
// Both budgets are in bytes for one DrainWrites call: 1 MiB for a pass of the storage thread, 10
// MiB for callers that loop until the queue is empty.
constexpr int64_t kFlushBudget = 0xa00000;

struct StorageGlobals {
    std::recursive_mutex mutex;  // the storage mutex; lives for the process
    std::mutex writeMutex;       // the store write mutex
    std::map<uint32_t, StorageEntry*>* map = nullptr;
    std::condition_variable_any event;
    bool signalled = false;
    bool stop = false;
    std::mutex startMutex;  // guards started and the thread's life
    bool started = false;
    std::thread thread;
};

StorageGlobals& Globals() {
    static StorageGlobals* globals = new StorageGlobals();  // outlives every static user
    return *globals;
}

void DestroyEntry(StorageEntry* entry) {
    // What was downloaded and is still queued reaches the store before it
    // closes (the last handle may close right after its reads).
    WriteCompletions completions;
    {
        std::lock_guard<std::mutex> writing(Globals().writeMutex);
        // Ends because each call on a queue that is not empty removes at least one write, even
        // when the store refuses it.
        while (!StorageEntry::DrainWrites(entry, kFlushBudget, completions)) {
        }
    }
    // Runs after the write mutex is left, since a completion may call back into other code.
    FinishWriteSteps(completions);
    for (const PendingWrite& write : entry->m_pending) {
        BlockPool::Instance().Release(write.m_handle);
        if (write.m_request != nullptr) {
            write.m_request->CompleteStep(true);
        }
    }
    entry->m_pending.clear();
    delete entry;
}

// The first entry, by path id, with queued writes.
StorageEntry* FirstPendingEntry() {
    StorageGlobals& g = Globals();
    if (g.map == nullptr) {
        return nullptr;
    }
    // The caller must hold the storage mutex: both the map and the pending queues change under it.
    for (const auto& [id, entry] : *g.map) {
        if (!entry->m_pending.empty()) {
            return entry;
        }
    }
    return nullptr;
}

void StorageThreadMain() {
    // Cut to the 15 characters that Linux allows for a thread name.
    pthread_setname_np(pthread_self(), "StreamingStorag");
    StorageGlobals& g = Globals();
    std::unique_lock<std::recursive_mutex> hold(g.mutex);
    while (!g.stop) {
        g.event.wait(hold, [&g] { return g.stop || g.signalled; });
        // Cleared before the search, so a write queued after it raises the flag again and is not
        // missed.
        g.signalled = false;
        while (!g.stop) {
            StorageEntry* entry = FirstPendingEntry();
            if (entry == nullptr) {
                break;
            }
            // The entry stays while its bytes are written without the
            // storage mutex; the write mutex keeps its store.
            entry->m_refCount.fetch_add(1, std::memory_order_acq_rel);
            // Has to be released before the write mutex is taken, to keep the order of the two
            // locks.
            hold.unlock();
            WriteCompletions completions;
            {
                std::lock_guard<std::mutex> writing(g.writeMutex);
                // One budget per pass, so that stop is tested again and others can get the write
                // mutex in between.
                StorageEntry::DrainWrites(entry, kDrainBudget, completions);
            }
            // Callbacks never run under the storage mutex.
            FinishWriteSteps(completions);
            // May be the last reference, in which case the entry is drained and freed here; that
            // takes the write mutex, so the storage mutex is still off.
            StorageEntry::Release(entry);
            hold.lock();
        }
    }
}

}  // namespace

// Recursive because QueueWriteLocked holds it while QueueWrite and SignalStorageThread take it
// again.
std::recursive_mutex& StorageMutex() {
    return Globals().mutex;
}

std::mutex& StoreWriteMutex() {
    return Globals().writeMutex;
}

// Call with neither the write mutex nor the storage mutex held. The list is emptied so that a
// second call cannot complete a step twice.
void FinishWriteSteps(WriteCompletions& completions) {
    for (auto& [request, failed] : completions) {
        request->CompleteStep(failed);
    }
    completions.clear();
}

StorageEntry::StorageEntry() : m_blockSize(GetDefaultBlockSize()) {}

StorageEntry::~StorageEntry() = default;

void StorageEntry::Release(StorageEntry* entry) {
    if (entry == nullptr) {
        return;
    }
    StorageGlobals& g = Globals();
    {
        // The count drops and the entry leaves the map under one lock, so Acquire cannot find an
        // entry that is about to be freed.
        std::lock_guard<std::recursive_mutex> hold(g.mutex);
        // fetch_sub gives the value before the change, so 1 means this was the last reference.
        if (entry->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        if (g.map != nullptr) {
            // Searched by pointer, because the caller passes no path id.
            for (auto it = g.map->begin(); it != g.map->end(); ++it) {
                if (it->second == entry) {
                    g.map->erase(it);
                    break;
                }
            }
        }
    }
    // Outside the storage mutex, because draining takes the write mutex first. A caller giving up
    // the last reference must not hold the storage mutex either.
    DestroyEntry(entry);
}

void StorageRef::Acquire(uint32_t pathId, bool findOnly) {
    StorageEntry* found = nullptr;
    StorageGlobals& g = Globals();
    // Id 0 stands for no path and leaves the reference empty, as do a missing map and a stop in
    // progress.
    if (pathId != 0) {
        std::lock_guard<std::recursive_mutex> hold(g.mutex);
        if (g.map != nullptr && !g.stop) {
            auto it = g.map->find(pathId);
            if (it != g.map->end()) {
                found = it->second;
                found->m_refCount.fetch_add(1, std::memory_order_acq_rel);
            } else if (!findOnly) {
                // A new entry must start with one reference, since just the branch above adds one.
                found = new StorageEntry();
                g.map->emplace(pathId, found);
            }
        }
    }
    // The old entry is let go after the new one is held, so acquiring the same id again does not
    // free and rebuild it.
    Reset();
    if (found != nullptr) {
        m_id = pathId;
        m_entry = found;
    }
}

void StorageRef::Reset() {
    StorageEntry* entry = m_entry;
    // Cleared before the release, so that anything the release sets off finds this reference
    // already empty.
    m_entry = nullptr;
    m_id = 0;
    StorageEntry::Release(entry);
}

bool StorageEntry::QueueWrite(StorageEntry* entry, Streaming::StreamingRequest* request, int64_t offset,
                              uint32_t length, PoolHandle handle) {
    // The queued write holds its own pool reference, so the caller still releases the one it came
    // with.
    const PoolHandle use = BlockPool::Instance().AddRef(handle, 0, length);
    if (use == 0) {
        return false;
    }
    if (request != nullptr) {
        // Counted before the write can be seen in the queue; otherwise the storage thread could
        // complete a step that was not yet added.
        request->AddPending();
    }
    {
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        entry->m_pending.push_back({request, use, offset, length});
    }
    SignalStorageThread();
    return true;
}

bool StorageEntry::QueueWriteLocked(StorageEntry* entry, Streaming::StreamingRequest* request,
                                    PoolHandle handle, int64_t offset, int64_t length) {
    // The queue stores lengths in 32 bits, so the range is checked before the cast below.
    if (length <= 0 || length > UINT32_MAX) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    Time::RateMeter::Global().AddBytes(static_cast<uint64_t>(length));
    return QueueWrite(entry, request, offset, static_cast<uint32_t>(length), handle);
}

// Returns true when the queue is empty. The caller holds the write mutex, which keeps a second
// drain from taking the same front write while the storage mutex is off.
bool StorageEntry::DrainWrites(StorageEntry* entry, int64_t budget, WriteCompletions& completions) {
    std::unique_lock<std::recursive_mutex> hold(StorageMutex());
    int64_t written = 0;
    // Tested before each write, so the budget can be passed: with 1 MiB writes and a 1 MiB budget,
    // two go out before the total of 2 MiB stops the loop.
    while (!entry->m_pending.empty() && written <= budget) {
        const PendingWrite write = entry->m_pending.front();
        BackingStore* store = entry->m_backingStore.get();
        // The bytes go out without the storage mutex, so that readers and
        // downloads go on meanwhile (a caller that holds it further keeps
        // it); the write stays queued until its blocks are marked present.
        hold.unlock();
        const bool ok =
            store != nullptr && store->WriteBlockData(BlockPool::Instance().GetSlotAddress(write.m_handle),
                                                      write.m_offset, write.m_length);
        hold.lock();
        if (ok) {
            // Marked before the pop and under the same lock, so a reader finds the bytes either in
            // the queue or in the store.
            store->MarkBlocksPresent(write.m_offset, write.m_length);
        }
        BlockPool::Instance().Release(write.m_handle);
        // A failed write leaves the queue as well; its request learns of it through the
        // completion.
        entry->m_pending.pop_front();
        if (write.m_request != nullptr) {
            completions.emplace_back(write.m_request, !ok);
        }
        written += write.m_length;
    }
    return entry->m_pending.empty();
}

bool StorageEntry::FlushAll(StorageEntry* entry) {
    if (entry == nullptr) {
        return true;
    }
    WriteCompletions completions;
    {
        std::lock_guard<std::mutex> writing(StoreWriteMutex());
        // Held across the whole drain. As the mutex is recursive, the unlock in DrainWrites does
        // not free it, and no write can slip in before the bitfield is flushed.
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        while (!DrainWrites(entry, kFlushBudget, completions)) {
        }
        if (entry->m_backingStore != nullptr) {
            entry->m_backingStore->FlushBitfield();
        }
    }
    FinishWriteSteps(completions);
    return true;
}

// Moves the start of the run past queued writes and then cuts it at the next one. The caller holds
// the storage mutex.
void StorageEntry::SkipPendingWrites(StorageRange& run) const {
    bool moved = true;
    // Repeated because the queue is not sorted by offset. For a run of 0 to 400 with 100-200
    // queued ahead of 0-100, the first pass moves the start to 100 and the second to 200.
    while (moved && run.m_length > 0) {
        moved = false;
        for (const PendingWrite& write : m_pending) {
            const int64_t end = write.m_offset + write.m_length;
            if (run.m_offset >= write.m_offset && run.m_offset < end) {
                const int64_t skip = end - run.m_offset;
                run.m_offset = end;
                run.m_length = run.m_length > skip ? run.m_length - skip : 0;
                moved = true;
            }
        }
    }
    for (const PendingWrite& write : m_pending) {
        // A run of 200 to 400 with a write queued at 300 is cut to 100 bytes. Later writes can cut
        // it further, so the nearest one decides.
        if (write.m_offset > run.m_offset && write.m_offset < run.m_offset + run.m_length) {
            run.m_length = write.m_offset - run.m_offset;
        }
    }
}

// On success length is the number of bytes copied, which can be less than asked for. On false it
// may have been shortened to the gap before the next queued write.
bool StorageEntry::TakeDownloaded(void* buffer, int64_t offset, uint32_t* length) {
    // A queued write keeps its slots until it leaves the queue, which
    // happens under the storage mutex.
    std::lock_guard<std::recursive_mutex> hold(StorageMutex());
    if (m_backingStore != nullptr && m_backingStore->IsRangeLocal(offset, *length)) {
        return m_backingStore->Read(buffer, offset, *length);
    }
    for (const PendingWrite& write : m_pending) {
        const int64_t end = write.m_offset + write.m_length;
        // One write serves the call: for bytes 0-100 queued, a request for 80 at offset 60 gets
        // 40.
        if (write.m_offset <= offset && offset < end) {
            *length = static_cast<uint32_t>(std::min<int64_t>(*length, end - offset));
            std::memcpy(buffer, BlockPool::Instance().GetSlotAddress(write.m_handle) + (offset - write.m_offset),
                        *length);
            return true;
        }
    }
    for (const PendingWrite& write : m_pending) {
        // Asking for 300 bytes at 100 with a write queued at 250 leaves length at 150.
        if (write.m_offset > offset && write.m_offset < offset + int64_t{*length}) {
            *length = static_cast<uint32_t>(write.m_offset - offset);
        }
    }
    return false;
}

// Runs one round: 0 means the last run is queued or nothing is missing, 1 that more is left, 2
// that the round failed, and 3 that it must wait for the storage thread.
int32_t StorageEntry::FetchMissing(StorageEntry* entry, Streaming::StreamingRequest* request) {
    const int64_t end = request->Offset() + request->Length();
    StorageRange run;
    bool skipped = false;
    {
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        // A range past the end of the data, an entry without a store and a block larger than a
        // pool slot all count as failures.
        if (end > entry->m_dataSize || entry->m_backingStore == nullptr ||
            entry->m_blockSize > BlockPool::Instance().SlotSize()) {
            return 2;
        }
        ComputeChunk(entry, request->Offset(), request->Length(), run);
        if (run.m_length <= 0) {
            return run.m_offset >= end || run.m_reachesEnd ? 0 : 1;
        }
        // Blocks already downloaded and waiting for the storage thread are
        // not fetched again; a later round sees them written.
        const int64_t before = run.m_offset;
        const int64_t beforeEnd = run.m_offset + run.m_length;
        entry->SkipPendingWrites(run);
        if (run.m_length <= 0) {
            return 3;
        }
        // If queued writes changed the run, this round cannot vouch for the rest of the request,
        // so it will not report the end as reached.
        skipped = run.m_offset != before || run.m_offset + run.m_length != beforeEnd;
    }
    // Rounded up to whole blocks: 70000 bytes with a block size of 65536 need 2.
    const auto blocks = static_cast<uint32_t>((run.m_length + entry->m_blockSize - 1) / entry->m_blockSize);
    const PoolHandle handle = BlockPool::Instance().AllocateBest(blocks);
    if (handle == 0) {
        // Every slot holds downloaded blocks on their way to a store: the
        // request waits for the storage thread, which is no failed round.
        return 3;
    }
    bool reachesEnd = !skipped && run.m_offset + run.m_length >= end;
    // The pool may give fewer slots than asked. With 2 of 4 at 65536 bytes each, the run becomes
    // 131072 bytes and a later round fetches the rest.
    if (PoolSlotCount(handle) < blocks) {
        run.m_length = static_cast<int64_t>(PoolSlotCount(handle)) * entry->m_blockSize;
        reachesEnd = false;
    }
    // The source is read without the storage mutex, so a slow read does not hold up the other
    // users of the map.
    const bool read = entry->m_primarySource != nullptr &&
                      entry->m_primarySource->Read(BlockPool::Instance().GetSlotAddress(handle), run.m_offset,
                                                   run.m_length);
    if (!read) {
        BlockPool::Instance().Release(handle);
        return 2;
    }
    QueueWriteLocked(entry, request, handle, run.m_offset, run.m_length);
    BlockPool::Instance().Release(handle);
    // The bytes may still be queued when this returns 0; the step added for the write is completed
    // by the drain.
    return reachesEnd ? 0 : 1;
}

bool StartStorageThread() {
    StorageGlobals& g = Globals();
    std::lock_guard<std::mutex> start(g.startMutex);
    if (g.started) {
        return true;
    }
    {
        // The map and flags are set before the thread is made, as it reads them at once.
        std::lock_guard<std::recursive_mutex> hold(g.mutex);
        g.map = new std::map<uint32_t, StorageEntry*>();
        g.stop = false;
        g.signalled = false;
    }
    g.thread = std::thread(StorageThreadMain);
    g.started = true;
    return true;
}

void StopStorageThread() {
    StorageGlobals& g = Globals();
    // Held to the end, so a start or a query made meanwhile waits until the stop is complete.
    std::lock_guard<std::mutex> start(g.startMutex);
    if (!g.started) {
        return;
    }
    WriteCompletions completions;
    {
        std::lock_guard<std::mutex> writing(g.writeMutex);
        std::lock_guard<std::recursive_mutex> hold(g.mutex);
        // What was downloaded reaches the disk and the bitfields are written
        // before the stores close.
        for (const auto& [id, entry] : *g.map) {
            while (!StorageEntry::DrainWrites(entry, kFlushBudget, completions)) {
            }
            if (entry->m_backingStore != nullptr) {
                entry->m_backingStore->FlushBitfield();
                // An entry that is still referenced lives on without a store, and FetchMissing
                // then returns 2 for it.
                entry->m_backingStore.reset();
            }
        }
        g.stop = true;
        g.event.notify_all();
    }
    FinishWriteSteps(completions);
    // Joined with both mutexes free, because the thread may need them to finish its pass.
    g.thread.join();
    std::map<uint32_t, StorageEntry*>* map = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(g.mutex);
        map = g.map;
        // A release that comes later finds no map and goes straight to freeing its entry.
        g.map = nullptr;
        // Entries still referenced are freed by their last release; the map
        // held no reference of its own.
        g.started = false;
    }
    delete map;
}

bool IsStorageThreadStarted() {
    StorageGlobals& g = Globals();
    std::lock_guard<std::mutex> start(g.startMutex);
    return g.started;
}

void SignalStorageThread() {
    StorageGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> hold(g.mutex);
    // The flag outlasts the notification, so a thread that is busy writing still sees it at its
    // next wait.
    g.signalled = true;
    g.event.notify_all();
}

bool HasStorageEntry(uint32_t pathId) {
    StorageGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> hold(g.mutex);
    // The map exists exactly while the thread runs.
    return g.map != nullptr && g.map->count(pathId) != 0;
}

// Adds to the values passed in, so the caller sets their start. Entries without a store count in
// neither total.
void GetStorageTotals(int64_t* localBytes, int64_t* dataBytes) {
    StorageGlobals& g = Globals();
    std::lock_guard<std::recursive_mutex> hold(g.mutex);
    if (g.map == nullptr) {
        return;
    }
    for (const auto& [id, entry] : *g.map) {
        if (entry->m_backingStore != nullptr) {
            *localBytes += entry->m_backingStore->GetLocalByteCount();
            *dataBytes += entry->m_dataSize;
        }
    }
}

void AdjustStorageCounter(int32_t* counter, bool decrement) {
    std::lock_guard<std::recursive_mutex> hold(Globals().mutex);
    *counter += decrement ? -1 : 1;
    // Changing and testing the counter under one lock lets the call that brings it to 0 wake the
    // thread.
    if (*counter == 0) {
        SignalStorageThread();
    }
}

}  // namespace Korvanta::Storage
