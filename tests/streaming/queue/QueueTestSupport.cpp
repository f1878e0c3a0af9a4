// The fake source and the streamed entry of the queue tests.
#include "tests/streaming/queue/QueueTestSupport.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/time/RateMeter.h"
#include "streaming/storage/PartialFile.h"

namespace KvQueueTest {

// StreamedEntry holds the guard as its first member, so this reset runs last, after the storage
// thread has stopped and the other members are gone.
RateMeterGuard::~RateMeterGuard() {
    Korvanta::Time::RateMeter::Global().Reset();
}

// The read is recorded before failure is decided, so tests can count failed attempts too.
bool FakeSource::Read(void* buffer, int64_t offset, int64_t length) {
    {
        std::lock_guard<std::mutex> hold(m_script->m_mutex);
        m_script->m_reads.emplace_back(offset, length);
    }
    if (m_script->m_failAlways.load()) {
        return false;
    }
    // Takes one failure off the count without going below zero, even with readers racing: a lost
    // exchange reloads fails and tries again. With m_failNext at 2, two reads fail and the third
    // is served.
    int32_t fails = m_script->m_failNext.load();
    while (fails > 0 && !m_script->m_failNext.compare_exchange_weak(fails, fails - 1)) {
    }
    if (fails > 0) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
        bytes[i] = ByteAt(offset + i);
    }
    return true;
}

StreamedEntry::StreamedEntry(uint32_t pathId, int64_t dataSize) {
    Korvanta::Storage::StartStorageThread();
    m_ref.Acquire(pathId, false);
    Korvanta::Storage::StorageEntry* entry = m_ref.Entry();
    entry->m_dataSize = dataSize;
    entry->m_backingStore.reset(
        Korvanta::Storage::PartialFile::OpenWithDefaultStack(Path().c_str(), dataSize, 1, nullptr));
    entry->m_primarySource = std::make_unique<FakeSource>(&m_script);
}

StreamedEntry::~StreamedEntry() {
    m_ref.Reset();
    Korvanta::Storage::StopStorageThread();
}

// Polls up to 5000 times, a millisecond apart. The lock ends before the sleep, as the storage
// thread needs that mutex to write.
bool StreamedEntry::WaitDrained() {
    for (int32_t i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::recursive_mutex> hold(Korvanta::Storage::StorageMutex());
            if (Entry()->m_pending.empty()) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<uint8_t> StreamedEntry::Expected(int64_t offset, int64_t length) const {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) {
        bytes[static_cast<size_t>(i)] = ByteAt(offset + i);
    }
    return bytes;
}

}  // namespace KvQueueTest
