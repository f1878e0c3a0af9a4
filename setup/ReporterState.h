// The reporter's process-wide state, shared by the announce and the item
// list. One lock guards all of it: the main thread's "cancel" report runs
// while the worker reports too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "setup/ReportV2.h"
#include "setup/Tracker.h"

namespace Bootstrapper::Tracker {

struct ReporterState {
    std::mutex lock;
    std::string app, ver, lang;
    std::string announceUrl;  // empty: nothing is ever sent
    bool disabled = false;
    bool initialized = false;
    Endpoints endpoints;
    std::string peerId, key;  // made on first use
    std::mt19937 random{std::random_device{}()};
    std::vector<std::unique_ptr<ReportV2::LogData>> pending;
    std::shared_ptr<AnnounceSender> sender;
};

ReporterState& State();

// Under the state's lock.
std::string BuildAnnounceUrlLocked(ReporterState& state, const std::string& stats, bool started);
std::string BuildStatsQueryLocked(ReporterState& state);
// Hands both requests to the sender; call without the lock.
void SendPair(const std::shared_ptr<AnnounceSender>& sender, const std::string& startedUrl,
              const std::string& stoppedUrl);

}  // namespace Bootstrapper::Tracker
