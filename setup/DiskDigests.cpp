// MD5s of extracted files hashed ahead on worker threads. Hashing is most of
// a verification's time and the files are independent, so a few threads
// keep the disk and the cores busy while the checks stay in archive order.
#include "setup/DiskDigests.h"

#include <algorithm>
#include <thread>

#include "archive/ArcFile.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "core/thread/Thread.h"

namespace Bootstrapper {

DiskDigest DigestDiskFile(const std::string& path) {
    DiskDigest digest;
    if (!Korvanta::File::IsPlainFile(path.c_str())) {
        return digest;
    }
    void* buffer = nullptr;
    uint32_t size = 0;
    if (ArcFileLoadFile(0, path.c_str(), &buffer, &size, 0, 9)) {
        Korvanta::Hash::MD5Digest(digest.m_md5, buffer, size);
        digest.m_size = size;
    }
    Korvanta::Memory::Free(buffer);
    return digest;
}

DiskDigests::DiskDigests(std::vector<std::string> paths, uint64_t bytesAhead)
    : m_paths(std::move(paths)),
      m_digests(m_paths.size()),
      m_states(m_paths.size(), State::Waiting),
      m_bytesAhead(bytesAhead) {
    // The thread that takes the digests hashes too when it catches up.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min({kMaxThreads, cores - 1, m_paths.size()});
    for (size_t i = 0; i < threads; ++i) {
        Korvanta::Thread::ThreadRecord* record = nullptr;
        if (!Korvanta::Thread::Create(&DiskDigests::ThreadEntry, this, &record, "Disk Digests", 0, 0)) {
            break;  // fewer threads, or none: Take hashes what is left
        }
        m_threads.push_back(record);
    }
}

DiskDigests::~DiskDigests() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (Korvanta::Thread::ThreadRecord* record : m_threads) {
        Korvanta::Thread::Join(record);
        Korvanta::Thread::Release(record);
    }
}

uint32_t DiskDigests::ThreadEntry(void* self) {
    static_cast<DiskDigests*>(self)->Work();
    return 0;
}

bool DiskDigests::ClaimNext(std::unique_lock<std::mutex>& lock, size_t* index, uint64_t* size) {
    while (m_next < m_paths.size() && m_states[m_next] != State::Waiting) {
        ++m_next;
    }
    if (m_stopping || m_next == m_paths.size()) {
        return false;
    }
    *index = m_next;
    m_states[*index] = State::Hashing;
    lock.unlock();
    Korvanta::File::FileInfo info{};
    *size = Korvanta::File::GetFileInfoByPath(m_paths[*index].c_str(), &info) ? info.m_size : 0;
    lock.lock();
    // A wait only while another file loads; its end wakes this one.
    m_changed.wait(
        lock, [&] { return m_stopping || m_bytesLoading == 0 || m_bytesLoading + *size <= m_bytesAhead; });
    if (m_stopping) {
        m_states[*index] = State::Waiting;
        return false;
    }
    m_bytesLoading += *size;
    return true;
}

void DiskDigests::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t index = 0;
    uint64_t size = 0;
    while (ClaimNext(lock, &index, &size)) {
        lock.unlock();
        const DiskDigest digest = DigestDiskFile(m_paths[index]);
        lock.lock();
        m_bytesLoading -= size;
        m_digests[index] = digest;
        m_states[index] = State::Done;
        m_changed.notify_all();
    }
}

DiskDigest DiskDigests::Take(size_t index) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_states[index] == State::Waiting) {
        m_states[index] = State::Hashing;
        lock.unlock();
        const DiskDigest digest = DigestDiskFile(m_paths[index]);
        lock.lock();
        m_digests[index] = digest;
        m_states[index] = State::Done;
        return digest;
    }
    // Another thread is hashing it: a read of a local file, as here.
    m_changed.wait(lock, [&] { return m_states[index] == State::Done; });
    return m_digests[index];
}

}  // namespace Bootstrapper
