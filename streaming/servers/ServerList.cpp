// The list's entries and statistics, and its re-ranking: every fifth
// re-ranking shuffles, the others sort by score with equal scores kept in
// their order.
#include "streaming/servers/ServerList.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <numeric>

namespace Korvanta::URL {

// Keeps the servers in rank order, each with its statistics, behind one mutex. The Record methods
// look a server up by URL and ignore one that is not listed; re-ranking later turns what they
// gathered into a new order. The mutex has to be recursive, because methods that hold it call
// FindServer and UpdateMaxThroughput, which lock it again.
ServerList::ServerList() : m_random(std::rand) {}

void ServerList::AddServer(const char* url) {
    if (url == nullptr) {
        return;
    }
    // Held over both the look-up and the append, so two threads adding the same URL cannot both
    // find it absent.
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    if (FindServer(url) == nullptr) {
        m_entries.push_back(ServerEntry{url, ServerStatistics()});
    }
}

// The pointer goes into the vector: an append may reallocate the entries and a re-ranking moves
// them, so it is good only while the mutex stays held.
ServerEntry* ServerList::FindServer(const std::string& url) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    for (auto& entry : m_entries) {
        if (entry.url == url) {
            return &entry;
        }
    }
    return nullptr;
}

void ServerList::Shuffle() {
    std::unique_lock<Lock::RecursiveMutex> hold(m_mutex, std::try_to_lock);
    if (hold.owns_lock()) {
        ShuffleLocked();
    }
}

// Swaps each entry with one at a random position from 0 up to and including its own, so an entry
// can also stay where it is. Lists of zero or one entry draw no random number.
void ServerList::ShuffleLocked() {
    for (size_t i = 1; i < m_entries.size(); ++i) {
        size_t j = static_cast<size_t>(m_random()) % (i + 1);
        std::swap(m_entries[i], m_entries[j]);
    }
}

void ServerList::SortLocked() {
    std::vector<double> scores(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!ServerScore(m_entries[i].statistics, m_maximumThroughput, m_latencyLimitMs, &scores[i])) {
            return;  // no scores yet: all equal, the order stays
        }
    }
    // Positions are sorted instead of entries, so that scores[i] keeps belonging to m_entries[i]
    // during the comparisons; the entries are then moved once. Scores 0.2, 0.5, 0.2 give the order
    // 1, 0, 2.
    std::vector<size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    std::vector<ServerEntry> sorted;
    sorted.reserve(m_entries.size());
    for (size_t index : order) {
        sorted.push_back(std::move(m_entries[index]));
    }
    m_entries = std::move(sorted);
}

void ServerList::Rerank() {
    std::unique_lock<Lock::RecursiveMutex> hold(m_mutex, std::try_to_lock);
    if (!hold.owns_lock()) {
        return;
    }
    // Counted only once the mutex is held, so a skipped re-ranking does not use up a turn. With a
    // period of 5, counts 0, 5 and 10 shuffle and those between sort; a shuffle lets a low-ranked
    // server come first in a later walk.
    int32_t counter = m_rerankCounter++;
    if (m_shufflePeriod > 0 && counter % m_shufflePeriod == 0) {
        ShuffleLocked();
    } else {
        SortLocked();
    }
}

void ServerList::RecordAttempt(const std::string& server) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    if (ServerEntry* entry = FindServer(server)) {
        entry->statistics.attempts += 1.0;
    }
}

void ServerList::RecordSlow(const std::string& server) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    if (ServerEntry* entry = FindServer(server)) {
        entry->statistics.slow += 1.0;
    }
}

void ServerList::RecordFirstResponse(const std::string& server, uint64_t nanoseconds) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    if (ServerEntry* entry = FindServer(server)) {
        entry->statistics.firstResponse.Add(static_cast<double>(nanoseconds));
    }
}

// A result that is neither listed here nor Success changes no statistics in RecordFinished: it
// speaks neither for nor against the server.
bool IsServerFailure(DownloadResult result) {
    switch (result) {
        case DownloadResult::Failed:
        case DownloadResult::TimedOut:
        case DownloadResult::NotFound:
        case DownloadResult::Forbidden:
        case DownloadResult::HostNotFound:
        case DownloadResult::ConnectionFailed:
            return true;
        default:
            return false;
    }
}

void ServerList::RecordFinished(const std::string& server, DownloadResult result, uint64_t bytes,
                                uint64_t nanoseconds) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    ServerEntry* entry = FindServer(server);
    if (entry == nullptr) {
        return;
    }
    if (IsServerFailure(result)) {
        entry->statistics.failures += 1.0;
    } else if (result == DownloadResult::Success) {
        // nanoseconds is at least 1, so the rate is always defined.
        entry->statistics.throughput.Add(static_cast<double>(bytes) * 1e9 / static_cast<double>(nanoseconds));
        // The maximum follows the means, not single samples, so the throughput factor in
        // ServerScore stays at or below 1. For example, 2,000,000 bytes in 500,000,000 ns add a
        // sample of 4,000,000 bytes per second.
        UpdateMaxThroughput(entry->statistics.throughput.Mean());
    }
}

void ServerList::RecordThroughput(const std::string& server, uint64_t bytes, uint64_t nanoseconds) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    ServerEntry* entry = FindServer(server);
    // A zero time would make the rate infinite, or NaN for zero bytes, and that sample would spoil
    // the mean.
    if (entry == nullptr || nanoseconds == 0) {
        return;
    }
    entry->statistics.throughput.Add(static_cast<double>(bytes) * 1e9 / static_cast<double>(nanoseconds));
    UpdateMaxThroughput(entry->statistics.throughput.Mean());
}

// The copy can be read without the mutex, but later records and re-rankings do not show in it.
std::vector<ServerEntry> ServerList::Entries() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    return m_entries;
}

// Under the mutex, although the list is only read: AddServer may be
// appending on another thread.
bool ServerList::IsEmpty() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    return m_entries.empty();
}

double ServerList::MaximumThroughput() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    return m_maximumThroughput;
}

double ServerList::LatencyLimitMs() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    return m_latencyLimitMs;
}

void ServerList::UpdateMaxThroughput(double throughput) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    if (throughput > m_maximumThroughput) {
        m_maximumThroughput = throughput;
    }
}

void ServerList::SetLatencyLimit(double limitMs) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    m_latencyLimitMs = limitMs;
}

// Counts shuffles and sorts alike, but not the calls that found the mutex busy.
int32_t ServerList::RerankCount() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    return m_rerankCounter;
}

void ServerList::SetRandomSource(int (*random)()) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
    // Null restores the default, so ShuffleLocked can call the pointer unchecked.
    m_random = random != nullptr ? random : std::rand;
}

}  // namespace Korvanta::URL
