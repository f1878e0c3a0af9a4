// ReadAhead: while a streamed file is read front to back, the next stretches
// are fetched on worker threads into pool slots, so that the caller's next
// read finds its bytes arriving or arrived instead of starting a request of
// its own. Fetched stretches go to the storage thread like any download.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Korvanta::Storage {

class StorageEntry;
struct ReadAheadJob;

class ReadAhead {
public:
    // Stretches fetched ahead of the reader at most.
    static constexpr size_t kDepth = 2;

    ReadAhead() = default;
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // For a missing, block-aligned piece at the offset: when a stretch
    // fetched ahead holds the offset, waits for it and copies what it holds
    // of the piece into the buffer, setting the length to that; true then.
    // Otherwise false, with the length cut where a stretch begins inside the
    // piece, so that the caller fetches only what nobody fetches already.
    bool Take(void* buffer, int64_t offset, uint32_t* length);

    // After the caller got [offset, end) from the network or from a stretch:
    // a read that goes on where the last one ended has the next stretches
    // of `step` bytes fetched; any other read drops what was fetched ahead.
    void Follow(StorageEntry* entry, int64_t offset, int64_t end, int64_t step);

    // Called by streaming's start-up and shutdown: while stopped, nothing
    // is fetched ahead; stopping waits for the fetches under way, which use
    // the manifest and the servers.
    static void Start();
    static void Stop();

private:
    void DropBefore(int64_t offset);
    void DropAll();

    std::mutex m_mutex;
    int64_t m_nextOffset = -1;  // where a sequential read goes on
    std::deque<std::shared_ptr<ReadAheadJob>> m_jobs;  // in file order
};

}  // namespace Korvanta::Storage
