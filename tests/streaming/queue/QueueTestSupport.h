// Shared pieces of the queue and fetch tests: a deterministic fake source
// (content from the offset, scripted failures, a record of its reads), a
// streamed file's storage entry over a partial file in a temporary folder,
// and a completion callback that counts its runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/file/CompletionCallback.h"
#include "streaming/queue/StorageEntry.h"
#include "streaming/storage/StorageSource.h"
#include "tests/support/TempDir.h"

namespace KvQueueTest {

// The byte of the fake file at an offset.
inline uint8_t ByteAt(int64_t offset) {
    return static_cast<uint8_t>((offset * 131 + offset / 7) & 0xff);
}

struct SourceScript {
    std::atomic<int32_t> m_failNext{0};  // this many reads fail
    std::atomic<bool> m_failAlways{false};
    std::mutex m_mutex;
    std::vector<std::pair<int64_t, int64_t>> m_reads;  // offset, length

    std::vector<std::pair<int64_t, int64_t>> Reads() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_reads;
    }
};

class FakeSource : public Korvanta::Storage::StorageSource {
public:
    explicit FakeSource(SourceScript* script)
        : StorageSource(Korvanta::Storage::SourceKind::kHttp), m_script(script) {}
    bool Read(void* buffer, int64_t offset, int64_t length) override;
    bool SkipLocalPrefix(Korvanta::Storage::StorageRange&) override { return false; }
    bool GetMissingExtent(Korvanta::Storage::StorageRange&) override { return false; }
    void AlignRange(Korvanta::Storage::StorageRange&) override {}

private:
    SourceScript* m_script;
};

// Downloads count into the process-wide rate meter; it is left as a fresh
// process has it.
struct RateMeterGuard {
    ~RateMeterGuard();
};

// The storage thread running, and one entry with a partial file and the
// fake source; everything stopped and removed at the end.
class StreamedEntry {
public:
    StreamedEntry(uint32_t pathId, int64_t dataSize);
    ~StreamedEntry();

    Korvanta::Storage::StorageEntry* Entry() const { return m_ref.Entry(); }
    uint32_t Id() const { return m_ref.Id(); }
    SourceScript& Script() { return m_script; }
    // The partial file of the entry's store.
    std::string Path() const { return m_dir / "file.bin"; }
    // Waits (bounded) until the storage thread has written every queued block.
    bool WaitDrained();
    std::vector<uint8_t> Expected(int64_t offset, int64_t length) const;

private:
    RateMeterGuard m_meter;
    KvTest::TempDir m_dir;
    SourceScript m_script;
    Korvanta::Storage::StorageRef m_ref;
};

class CountingCallback : public Korvanta::Streaming::CompletionCallback {
public:
    void OnComplete() override {
        m_lastSuccess.store(m_success.load());
        m_runs.fetch_add(1);
    }
    std::atomic<int32_t> m_runs{0};
    std::atomic<int32_t> m_lastSuccess{-1};
};

}  // namespace KvQueueTest
