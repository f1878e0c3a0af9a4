// The progress records that install and background-download operations hand
// to listeners as counted references.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/records/InstallFormInfo.h"
#include "agent/records/Scoped.h"

namespace Agent {

class InstallProgressInfo : public Korvanta::Lock::RefCounted {
public:
    int32_t m_state = 0;
    int32_t m_error = 0;
    std::map<std::string, std::string> m_errorDetails;
    double m_progress = 0.0;
    double m_playableProgress = 0.0;
    int32_t m_timePlayable = 0;
    int32_t m_timeComplete = 0;
    int32_t m_downloadRate = 0;
    int64_t m_downloadRemaining = 0;
    std::string m_errorMessage;
    SystemRequirements m_systemRequirements;
    std::vector<double> m_thresholds;
    bool m_playable = false;
    bool m_updateApplied = false;
    int64_t m_size = 0;
    std::vector<int64_t> m_downloadTotal;
    std::vector<int64_t> m_downloadCurrent;
    std::vector<int64_t> m_updateTotal;
    std::vector<int64_t> m_updateCurrent;
    int32_t m_previousError = 0;
};

class BackfillProgressInfo : public Korvanta::Lock::RefCounted {
public:
    int32_t m_state = 0;
    int32_t m_error = 0;
    int32_t m_previousError = 0;
    double m_progress = 0.0;
    bool m_paused = false;
};

}  // namespace Agent
