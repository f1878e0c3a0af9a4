// The progress records that install and background-download operations hand
// to listeners as counted references, and how a poll reply updates them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/json/ParsedData.h"
#include "agent/records/InstallFormInfo.h"
#include "agent/records/Scoped.h"

namespace Agent {

class InstallProgressInfo : public Korvanta::Lock::RefCounted {
public:
    // Each member present with its type; an absent "system_requirements" empties them.
    void Parse(const ParsedData& reply);
    // Takes over a fresh record (its lists and texts are exchanged with it);
    // the error before becomes the previous error.
    void Assign(InstallProgressInfo& fresh);
    void CopyFrom(const InstallProgressInfo& other);
    // The fields whose change is worth an event; unordered doubles differ.
    bool Equals(const InstallProgressInfo& other) const;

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
    void Parse(const ParsedData& reply);
    // The error before becomes the previous error.
    void Assign(const BackfillProgressInfo& other);
    bool Equals(const BackfillProgressInfo& other) const;

    int32_t m_state = 0;
    int32_t m_error = 0;
    int32_t m_previousError = 0;
    double m_progress = 0.0;
    bool m_paused = false;
};

}  // namespace Agent
