// MD5s of files on the disk, worked out ahead on a few threads while the
// verification walks the archive, and handed out in the order asked for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/hash/MD5.h"

namespace Korvanta::Thread {
struct ThreadRecord;
}

namespace Bootstrapper {

struct DiskDigest {
    uint8_t m_md5[Korvanta::Hash::kMD5DigestSize] = {};  // all zero: missing or unreadable
    int64_t m_size = -1;
};

// A plain file loaded whole and hashed; anything else has no digest.
DiskDigest DigestDiskFile(const std::string& path);

class DiskDigests {
public:
    // Files loaded at once by the threads together, unless only one is.
    static constexpr uint64_t kBytesAhead = 256u << 20;
    static constexpr size_t kMaxThreads = 4;

    explicit DiskDigests(std::vector<std::string> paths, uint64_t bytesAhead = kBytesAhead);
    // Stops the threads after the file each is on.
    ~DiskDigests();
    DiskDigests(const DiskDigests&) = delete;
    DiskDigests& operator=(const DiskDigests&) = delete;

    // The digest of paths[index]; hashed here when no thread has begun it.
    DiskDigest Take(size_t index);

private:
    enum class State : uint8_t { Waiting, Hashing, Done };

    static uint32_t ThreadEntry(void* self);
    void Work();
    // Claims the first waiting path and waits until the bytes ahead allow
    // it; false at the end or when stopping. Called under the lock.
    bool ClaimNext(std::unique_lock<std::mutex>& lock, size_t* index, uint64_t* size);

    std::vector<std::string> m_paths;
    std::vector<DiskDigest> m_digests;
    std::vector<State> m_states;
    const uint64_t m_bytesAhead;
    size_t m_next = 0;  // no path before it is waiting
    uint64_t m_bytesLoading = 0;
    bool m_stopping = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Korvanta::Thread::ThreadRecord*> m_threads;
};

}  // namespace Bootstrapper
