// Stretches fetched ahead of a sequential reader: the jobs, the workers
// that run them (made once and left for the process, like the download
// thread) and what the reader takes of them.
#include "streaming/sources/ReadAhead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "core/thread/Thread.h"
#include "streaming/queue/StorageEntry.h"
#include "streaming/sources/BlockPool.h"
#include "streaming/sources/FetchData.h"

namespace Korvanta::Storage {

enum class JobState { kQueued, kRunning, kDone, kFailed, kCancelled };

struct ReadAheadJob {
    ~ReadAheadJob() {
        if (slots != 0) {
            BlockPool::Instance().Release(slots);
        }
    }
    int64_t End() const { return offset + length; }

    StorageEntry* entry = nullptr;  // counted while the job waits or runs
    int64_t offset = 0;
    uint32_t length = 0;
    PoolHandle slots = 0;
    std::mutex mutex;
    std::condition_variable changed;
    JobState state = JobState::kQueued;
};

namespace {

constexpr int kWorkerCount = static_cast<int>(ReadAhead::kDepth);

struct Workers {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::shared_ptr<ReadAheadJob>> queue;
    int busy = 0;
    int threads = 0;
    bool accepting = false;
};

Workers& TheWorkers() {
    static Workers* workers = new Workers();  // its threads run until the process ends
    return *workers;
}

void RunJob(const std::shared_ptr<ReadAheadJob>& job) {
    StorageEntry* entry = job->entry;
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(job->mutex);
        start = job->state == JobState::kQueued;
        if (start) {
            job->state = JobState::kRunning;
        }
    }
    bool ok = false;
    if (start) {
        ok = entry->ReadFromSource(StorageRange{job->offset, job->length, 0, false},
                                   BlockPool::Instance().GetSlotAddress(job->slots));
        // The reader is told before the write is queued: it may be waiting
        // while it holds the storage mutex the queueing takes.
        std::lock_guard<std::mutex> hold(job->mutex);
        job->state = ok ? JobState::kDone : JobState::kFailed;
        job->changed.notify_all();
    }
    if (ok) {
        StorageEntry::QueueWrite(entry, nullptr, job->offset, job->length, job->slots);
    }
    job->entry = nullptr;
    StorageEntry::Release(entry);
}

uint32_t WorkerMain(void*) {
    Workers& w = TheWorkers();
    for (;;) {
        std::shared_ptr<ReadAheadJob> job;
        {
            std::unique_lock<std::mutex> hold(w.mutex);
            w.wake.wait(hold, [&w] { return !w.queue.empty(); });
            job = std::move(w.queue.front());
            w.queue.pop_front();
            ++w.busy;
        }
        RunJob(job);
        job.reset();
        std::lock_guard<std::mutex> hold(w.mutex);
        if (--w.busy == 0 && w.queue.empty()) {
            w.idle.notify_all();
        }
    }
    return 0;
}

// Queues the job, starting the workers the first time; false while stopped.
bool Submit(const std::shared_ptr<ReadAheadJob>& job) {
    Workers& w = TheWorkers();
    std::lock_guard<std::mutex> hold(w.mutex);
    if (!w.accepting) {
        return false;
    }
    while (w.threads < kWorkerCount && Thread::CreateDetached(WorkerMain, nullptr, "Streaming Read-Ahead")) {
        ++w.threads;
    }
    if (w.threads == 0) {
        return false;
    }
    w.queue.push_back(job);
    w.wake.notify_one();
    return true;
}

// Ends a job nobody has started; true when it was still waiting.
bool Cancel(ReadAheadJob& job) {
    std::lock_guard<std::mutex> hold(job.mutex);
    if (job.state != JobState::kQueued) {
        return false;
    }
    job.state = JobState::kCancelled;
    return true;
}

}  // namespace

void ReadAhead::Start() {
    Workers& w = TheWorkers();
    std::lock_guard<std::mutex> hold(w.mutex);
    w.accepting = true;
}

void ReadAhead::Stop() {
    Workers& w = TheWorkers();
    std::unique_lock<std::mutex> hold(w.mutex);
    w.accepting = false;
    for (const std::shared_ptr<ReadAheadJob>& job : w.queue) {
        Cancel(*job);
    }
    w.idle.wait(hold, [&w] { return w.busy == 0 && w.queue.empty(); });
}

ReadAhead::~ReadAhead() {
    // Running jobs count the entry, so none is left but waiting or ended ones.
    DropAll();
}

void ReadAhead::DropAll() {
    for (const std::shared_ptr<ReadAheadJob>& job : m_jobs) {
        Cancel(*job);
    }
    m_jobs.clear();
}

void ReadAhead::DropBefore(int64_t offset) {
    // Behind the reader: nobody will take them.
    while (!m_jobs.empty() && m_jobs.front()->End() <= offset) {
        Cancel(*m_jobs.front());
        m_jobs.pop_front();
    }
}

bool ReadAhead::Take(void* buffer, int64_t offset, uint32_t* length) {
    std::shared_ptr<ReadAheadJob> job;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const std::shared_ptr<ReadAheadJob>& candidate : m_jobs) {
            if (candidate->offset <= offset && offset < candidate->End()) {
                job = candidate;
                break;
            }
            if (candidate->offset > offset && candidate->offset < offset + int64_t{*length}) {
                *length = static_cast<uint32_t>(candidate->offset - offset);
                return false;
            }
        }
    }
    if (job == nullptr) {
        return false;
    }
    if (Cancel(*job)) {
        return false;  // no worker has got to it: the reader fetches the piece itself
    }
    std::unique_lock<std::mutex> hold(job->mutex);
    job->changed.wait(hold, [&job] { return job->state != JobState::kRunning; });
    if (job->state != JobState::kDone) {
        return false;
    }
    const auto skip = static_cast<uint32_t>(offset - job->offset);
    *length = std::min(*length, job->length - skip);
    std::memcpy(buffer, BlockPool::Instance().GetSlotAddress(job->slots) + skip, *length);
    return true;
}

void ReadAhead::Follow(StorageEntry* entry, int64_t offset, int64_t end, int64_t step) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const bool sequential = offset == m_nextOffset;
    m_nextOffset = end;
    if (!sequential) {
        DropAll();
        return;
    }
    DropBefore(end);
    const int64_t blockSize = entry->m_blockSize;
    step = std::clamp<int64_t>((step + blockSize - 1) / blockSize, 1, kPoolMaxRun) * blockSize;
    // Stretches start at a block, as the store writes whole blocks only.
    int64_t next = m_jobs.empty() ? end / blockSize * blockSize : m_jobs.back()->End();
    // Stretches already stored are passed over, but only as far as the
    // jobs would have reached.
    const int64_t limit = std::min<int64_t>(entry->m_dataSize, end + static_cast<int64_t>(kDepth) * step);
    while (m_jobs.size() < kDepth && next < limit) {
        StorageRange run;
        {
            // Only what is neither stored nor on its way to the store.
            std::lock_guard<std::recursive_mutex> storage(StorageMutex());
            if (entry->m_backingStore == nullptr) {
                return;
            }
            ComputeChunk(entry, next, std::min<int64_t>(step, entry->m_dataSize - next), run);
            entry->SkipPendingWrites(run);
        }
        if (run.m_length <= 0 || run.m_offset >= next + step) {
            next += step;
            continue;
        }
        run.m_length = std::min(run.m_length, next + step - run.m_offset);
        const auto blocks = static_cast<uint32_t>((run.m_length + blockSize - 1) / blockSize);
        auto job = std::make_shared<ReadAheadJob>();
        job->slots = BlockPool::Instance().AllocateExact(blocks);
        if (job->slots == 0) {
            return;  // the pool is busy with writes: no fetching ahead now
        }
        job->offset = run.m_offset;
        job->length = static_cast<uint32_t>(run.m_length);
        job->entry = entry;
        entry->m_refCount.fetch_add(1, std::memory_order_acq_rel);
        if (!Submit(job)) {
            job->entry = nullptr;
            StorageEntry::Release(entry);
            return;
        }
        m_jobs.push_back(job);
        next = job->End();
    }
}

}  // namespace Korvanta::Storage
