// Agent::ServerData, the Agent's state of one game as its replies give it,
// and Agent::GameData, the client's record of one game uid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/json/JsonText.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/records/Scoped.h"

namespace Agent {

class ServerData : public Korvanta::Lock::RefCounted {
public:
    bool m_present = false;
    bool m_playable = false;
    bool m_fullyApplied = false;
    bool m_backgroundDownloadComplete = false;
    bool m_backgroundDownloadAvailable = false;
    bool m_everPlayable = false;
    bool m_needsRebase = false;
    int32_t m_updateMethod = 2;  // 2 not yet read, 0 "patch on demand", 1 anything else
    double m_updateProgress = 0.0;
    std::string m_installDir;
    std::string m_localVersion = "0.0.0.0";
    std::string m_currentVersion = "0.0.0.0";
    bool m_supportsMultibox = false;
    std::string m_selectedLocale;
    std::vector<std::string> m_displayLocales;
    std::vector<std::string> m_installedLocales;
    int64_t m_lastPlayed = 0;
    bool m_readMark = false;  // not compared

    // Every field but the read mark; a NaN progress is never equal.
    bool Equals(const ServerData& other) const;
};

// Every key optional; always true.
bool ReadServerData(const JsonValue& object, ServerData* record);

class GameData : public Korvanta::Lock::RefCounted {
public:
    explicit GameData(const std::string& uid);

    // The name of the game's policy entry: "game data <uid>".
    static std::string MakePolicyKey(const std::string& uid);

    // Each answers whether something changed.
    bool SetPresent(bool present);
    bool SetPlayable(bool playable);
    bool UpdateServerData(ServerData* next);
    void SetServerData(ServerData* next) { m_serverData = next; }

    const std::string m_policyKeyName;
    Scoped<ServerData> m_serverData;
    Scoped<LocalRequestInfo> m_localRequestInfo;
};

}  // namespace Agent
