// The manifest's server choice for range fetches: weights from the servers'
// schedules at the time of day, deactivation after failed reads with a
// cool-down, and the URL, transport and retry count of a file's reads.
#include "streaming/sources/ServerChoice.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/time/Time.h"
#include "streaming/manifests/ManifestInfo.h"

namespace Korvanta::Storage {

namespace {

std::mutex g_settingsMutex;
ServerChoiceSettings g_settings;

// Use counts, activity and the generator are shared by every reading thread.
std::mutex g_choiceMutex;

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t NowMs() {
    ServerClock clock = GetServerChoiceSettings().m_clock;
    return clock != nullptr ? clock() : MonotonicMs();
}

bool IsPrefixOf(const std::string& location, const std::string& url) {
    return !location.empty() && location.size() <= url.size() &&
           strncasecmp(location.c_str(), url.c_str(), location.size()) == 0;
}

using ServerItem = Korvanta::Streaming::Manifests::ServerItem;

// An inactive server whose cool-down has passed takes part again.
bool IsActive(ServerItem* server, uint64_t now) {
    if (!server->active && now >= server->reactivateAtMs) {
        server->active = true;
    }
    return server->active;
}

int32_t WeightOf(ServerItem* server, Time::Timestamp timeOfDay, uint64_t now) {
    // The cool-down check comes first: it may bring the server back.
    if (!IsActive(server, now)) {
        return 0;
    }
    return std::max(0, server->GetUsageAt(timeOfDay));
}

struct Candidate {
    ServerItem* server;
    int64_t runningTotal;
};

}  // namespace

void SetServerChoiceSettings(const ServerChoiceSettings& settings) {
    std::lock_guard<std::mutex> hold(g_settingsMutex);
    g_settings = settings;
}

ServerChoiceSettings GetServerChoiceSettings() {
    std::lock_guard<std::mutex> hold(g_settingsMutex);
    return g_settings;
}

}  // namespace Korvanta::Storage

namespace {

using Korvanta::Storage::Candidate;

std::vector<Candidate> WeightedCandidates(
    const std::map<std::string, std::unique_ptr<Korvanta::Streaming::Manifests::ServerItem>>& items,
    const std::vector<std::string>& validServers) {
    std::vector<Korvanta::Streaming::Manifests::ServerItem*> servers;
    if (validServers.empty()) {
        for (const auto& [name, item] : items) {
            servers.push_back(item.get());
        }
    } else {
        for (const std::string& name : validServers) {
            auto found = items.find(name);
            if (found != items.end()) {
                servers.push_back(found->second.get());
            }
        }
    }
    const Korvanta::Time::Timestamp timeOfDay = Korvanta::Time::GetTimeOfDay();
    const uint64_t now = Korvanta::Storage::NowMs();
    std::vector<Candidate> candidates;
    int64_t total = 0;
    // Every server with weight is kept (not only the first five), so none is
    // starved by its place in the name order.
    for (auto* server : servers) {
        const int32_t weight = Korvanta::Storage::WeightOf(server, timeOfDay, now);
        if (weight > 0) {
            total += weight;
            candidates.push_back({server, total});
        }
    }
    return candidates;
}

// How much of its schedule weight a server keeps for its measured speed:
// (its mean throughput / the best one) squared, at least 1/1000 so that a
// server that has become fast again is still tried now and then; a server
// not measured yet keeps all of it. A slow server would otherwise hold up
// a third of the reads when it is one of three.
std::vector<Candidate> SpeedWeighted(const std::vector<Candidate>& candidates,
                                     Korvanta::URL::ServerList* list) {
    constexpr double kScale = 1000.0;
    const std::vector<Korvanta::URL::ServerEntry> entries =
        list != nullptr ? list->Entries() : std::vector<Korvanta::URL::ServerEntry>{};
    double best = 0.0;
    for (const auto& entry : entries) {
        best = std::max(best, entry.statistics.throughput.Mean());
    }
    std::vector<Candidate> weighted;
    int64_t total = 0;
    int64_t previous = 0;
    for (const Candidate& candidate : candidates) {
        const int64_t weight = candidate.runningTotal - previous;
        previous = candidate.runningTotal;
        double factor = 1.0;
        for (const auto& entry : entries) {
            if (entry.url == candidate.server->location && entry.statistics.throughput.Count() > 0 &&
                best > 0.0) {
                const double relative = entry.statistics.throughput.Mean() / best;
                factor = std::max(relative * relative, 1.0 / kScale);
            }
        }
        total += std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(weight) * kScale * factor));
        weighted.push_back({candidate.server, total});
    }
    return weighted;
}

}  // namespace

std::string ManifestInfo::PickServer(const std::vector<std::string>& validServers) {
    std::lock_guard<std::mutex> hold(Korvanta::Storage::g_choiceMutex);
    std::vector<Candidate> candidates =
        SpeedWeighted(WeightedCandidates(m_serverItems, validServers), m_servers);
    if (candidates.empty()) {
        return "";
    }
    const int64_t total = candidates.back().runningTotal;
    const int32_t r = Random().Next(static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total));
    for (const Candidate& candidate : candidates) {
        if (candidate.runningTotal > r) {
            ++candidate.server->useCount;
            return candidate.server->location;
        }
    }
    return "";
}

std::vector<std::string> ManifestInfo::EligibleServers(const std::vector<std::string>& validServers,
                                                       const std::string& picked) {
    std::lock_guard<std::mutex> hold(Korvanta::Storage::g_choiceMutex);
    std::vector<std::string> order;
    auto isHttp = [](const std::string& location) {
        return location.size() > 7 && strncasecmp(location.c_str(), "http://", 7) == 0;
    };
    if (isHttp(picked)) {
        order.push_back(picked);
    }
    for (const Candidate& candidate : WeightedCandidates(m_serverItems, validServers)) {
        const std::string& location = candidate.server->location;
        if (isHttp(location) && location != picked) {
            order.push_back(location);
        }
    }
    return order;
}

std::string ManifestInfo::MakeFileUrl(uint32_t pathId) {
    const FileItem* file = FindFile(pathId);
    if (file == nullptr) {
        return "";
    }
    return PickServer(file->validServers) + file->path + file->fileName;
}

const ManifestInfo::TransportItem* ManifestInfo::GetFileTransport(uint32_t pathId) const {
    const FileItem* file = FindFile(pathId);
    return file != nullptr ? file->transport : nullptr;
}

int32_t ManifestInfo::GetServerMaxRetry(const std::string& url, uint32_t pathId) const {
    if (FindFile(pathId) == nullptr) {
        return 10;
    }
    for (const auto& [name, server] : m_serverItems) {
        if (Korvanta::Storage::IsPrefixOf(server->location, url)) {
            return server->maxRetry;
        }
    }
    return 10;
}

void ManifestInfo::DeactivateServer(const std::string& url, uint32_t pathId) {
    if (FindFile(pathId) == nullptr) {
        return;
    }
    const uint64_t until =
        Korvanta::Storage::NowMs() + Korvanta::Storage::GetServerChoiceSettings().m_cooldownMs;
    std::lock_guard<std::mutex> hold(Korvanta::Storage::g_choiceMutex);
    for (const auto& [name, server] : m_serverItems) {
        if (server->canDeactivate > 0 && Korvanta::Storage::IsPrefixOf(server->location, url)) {
            server->active = false;
            server->reactivateAtMs = until;
        }
    }
}
