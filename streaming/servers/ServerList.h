// Korvanta::URL::ServerList: HTTP servers that serve the same paths, ranked
// by how they behaved, and the walk that downloads a path from the best one
// and hands over to the next when a server does not answer within a wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lock/Mutex.h"
#include "core/memory/RefCounted.h"
#include "streaming/Streaming.h"
#include "streaming/servers/RunningAverage.h"

namespace Korvanta::URL {

struct ServerEntry {
    std::string url;  // base URL, compared exactly
    ServerStatistics statistics;
};

// The results that count as a server's failure: another server may serve.
bool IsServerFailure(DownloadResult result);

class ServerList : public Lock::RefCounted {
public:
    // A new list has no references; its creator takes the first.
    ServerList();

    // Appends a server with fresh statistics unless one with exactly this
    // URL is there.
    void AddServer(const char* url);
    // The entry of the URL, or null. The caller holds the mutex while it
    // uses the entry.
    ServerEntry* FindServer(const std::string& url);
    // Both only try the mutex and skip their work when it is busy.
    void Shuffle();
    void Rerank();

    // Downloads server URL + path for the callback, walking the servers in
    // rank order: on to the next one after waitMs without an answer, and at
    // once when a server cannot be asked or fails before it answers (only
    // the last server's failure reaches the caller). Answers what
    // DownloadURL answered for the last server tried; with a synchronous
    // callback a true answer means the request has ended.
    bool DownloadURL(const char* path, DownloadCallback* callback, uint32_t waitMs);
    // The same walk over the given servers in the given order; the first is
    // counted as attempted. The server whose attempt the caller heard (the
    // last one tried) goes to last when given.
    bool DownloadURL(const char* path, DownloadCallback* callback, uint32_t waitMs,
                     const std::vector<std::string>& servers, std::string* last = nullptr);

    // The statistics the wrappers report, each under the mutex.
    void RecordAttempt(const std::string& server);
    void RecordSlow(const std::string& server);
    void RecordFirstResponse(const std::string& server, uint64_t nanoseconds);
    void RecordFinished(const std::string& server, DownloadResult result, uint64_t bytes,
                        uint64_t nanoseconds);
    // The rate of a transfer left unfinished because it was too slow; the
    // server's measured throughput takes it like a finished one's.
    void RecordThroughput(const std::string& server, uint64_t bytes, uint64_t nanoseconds);

    // A copy of the entries in rank order, and the list's own fields.
    std::vector<ServerEntry> Entries();
    bool IsEmpty();
    double MaximumThroughput();
    double LatencyLimitMs();
    // The score divides by both: the maximum only grows, the limit is the
    // wait of the latest walk.
    void UpdateMaxThroughput(double throughput);
    void SetLatencyLimit(double limitMs);
    int32_t RerankCount();
    // The generator the shuffle draws from (std::rand by default).
    void SetRandomSource(int (*random)());
    Lock::RecursiveMutex& Mutex() { return m_mutex; }

protected:
    ~ServerList() override = default;

private:
    // With the mutex held.
    void ShuffleLocked();
    void SortLocked();

    std::vector<ServerEntry> m_entries;
    Lock::RecursiveMutex m_mutex;
    double m_maximumThroughput = 0.0;
    double m_latencyLimitMs = 100.0;
    int32_t m_rerankCounter = 0;
    int32_t m_shufflePeriod = 5;
    int (*m_random)();
};

}  // namespace Korvanta::URL
