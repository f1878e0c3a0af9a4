// Thread records: making, counting and freeing them, and the questions asked
// of a record or of the calling thread.
#include <cstring>
#include <new>

#include "core/lock/Event.h"
#include "core/memory/Memory.h"
#include "core/thread/ThreadModuleState.h"
#include "core/threadpool/ThreadPool.h"

namespace Korvanta::Thread {

// Keeps reference-counted thread records, each in one block with a copy of its name. NewRecord
// lists a record in the thread set, where it stays until the Release that drops the last reference
// detaches a still joinable thread and frees the block. The calling thread's record comes from a
// thread-local key, and GetCurrent swaps a pool worker's record for that of its job.
ThreadRecord* NewRecord(EntryFunction entry, void* argument, const char* name) {
    if (!name) {
        name = "";
    }
    size_t nameLength = std::strlen(name);
    size_t size = 0;
    // The extra byte is the name's terminator: a name of 2 characters needs the record's size plus
    // 3. A sum that overflows gives null, not a short block.
    if (!Memory::CheckedAdd(sizeof(ThreadRecord), nameLength, &size) || !Memory::CheckedAdd(size, 1, &size)) {
        return nullptr;
    }
    void* block = Memory::Allocate(size, Memory::kZeroFill, __FILE__, __LINE__, "ThreadRecord");
    if (!block) {
        return nullptr;
    }
    ThreadRecord* record = new (block) ThreadRecord;
    record->m_entry = entry;
    record->m_argument = argument;
    record->m_name = reinterpret_cast<char*>(record + 1);
    Memory::Copy(record->m_name, name, nameLength + 1);
    Internal::InsertIntoThreadSet(record);
    return record;
}

void FreeRecord(ThreadRecord* record) {
    if (!record) {
        return;
    }
    // Unlisted first: ForEachThread reads reference counts through the set under its mutex, so a
    // listed record must still be in memory.
    Internal::RemoveFromThreadSet(record);
    delete record->m_completion;
    record->~ThreadRecord();
    Memory::Free(record);
}

bool Release(ThreadRecord* record) {
    if (!record) {
        return true;
    }
    if (record->m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) {
        return true;
    }
    // A thread already joined must not be detached: its id may belong to
    // another thread by now.
    NativeState joinable = NativeState::Joinable;
    if (record->m_nativeState.compare_exchange_strong(joinable, NativeState::Detached,
                                                      std::memory_order_acq_rel)) {
        pthread_detach(record->m_native);
    }
    FreeRecord(record);
    return true;
}

bool TryAddRef(ThreadRecord* record) {
    int32_t count = record->m_refCount.load(std::memory_order_acquire);
    while (count > 0) {
        // A failed exchange reloads the count and the loop tests it anew, so a count that has
        // reached 0 is never raised again.
        if (record->m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

bool IsRunning(const ThreadRecord* record) {
    return record && record->m_state.load(std::memory_order_acquire) != kStateFinished;
}

int32_t GetState(const ThreadRecord* record) {
    return record ? record->m_state.load(std::memory_order_acquire) : kStateFinished;
}

uint32_t GetResult(const ThreadRecord* record) {
    return record ? record->m_result.load(std::memory_order_acquire) : 0;
}

ThreadRecord* GetCurrentRecord() {
    Internal::EnsureModule();
    return static_cast<ThreadRecord*>(pthread_getspecific(Internal::Globals().currentRecordKey));
}

ThreadRecord* GetCurrent() {
    ThreadRecord* record = GetCurrentRecord();
    if (record && !record->m_completion) {
        PoolWorker* worker = record->m_worker.load(std::memory_order_acquire);
        // Between jobs the worker has no job record, and the answer is the worker thread's own
        // record.
        if (worker) {
            ThreadRecord* job = worker->m_job.load(std::memory_order_acquire);
            if (job) {
                return job;
            }
        }
    }
    return record;
}

bool IsMainThread() {
    ThreadRecord* current = GetCurrent();
    // The null test matters after cleanup, when a thread without a record would otherwise equal
    // the null main record.
    return current && current == Internal::MainRecord();
}

const char* GetName(const ThreadRecord* record) {
    if (!record) {
        // Not GetCurrent: inside a pool job this gives the worker thread's name, not the job's
        // empty one.
        record = GetCurrentRecord();
    }
    return record ? record->m_name : "";
}

pthread_t GetNativeHandle(const ThreadRecord* record) { return record ? record->m_native : pthread_t{}; }

}  // namespace Korvanta::Thread
