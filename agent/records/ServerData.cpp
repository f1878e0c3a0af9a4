// Reading a game's state from a reply, comparing two states, and the
// client's game record that holds the current one.
#include "agent/Agent.h"

#include <cstdio>


namespace Agent {

bool ServerData::Equals(const ServerData& other) const {
    // The read mark is left out on purpose of the comparison: the current state carries it and a
    // newly read one does not, so comparing it would make each update look like a change.
    return m_present == other.m_present && m_playable == other.m_playable &&
           m_fullyApplied == other.m_fullyApplied &&
           m_backgroundDownloadComplete == other.m_backgroundDownloadComplete &&
           m_backgroundDownloadAvailable == other.m_backgroundDownloadAvailable &&
           m_everPlayable == other.m_everPlayable && m_needsRebase == other.m_needsRebase &&
           m_updateMethod == other.m_updateMethod && m_updateProgress == other.m_updateProgress &&
           m_supportsMultibox == other.m_supportsMultibox && m_lastPlayed == other.m_lastPlayed &&
           m_installDir == other.m_installDir && m_localVersion == other.m_localVersion &&
           m_currentVersion == other.m_currentVersion && m_selectedLocale == other.m_selectedLocale &&
           m_displayLocales == other.m_displayLocales && m_installedLocales == other.m_installedLocales;
}

bool ReadServerData(const JsonValue& object, ServerData* record) {
    // The results of the reads are ignored because a reply may leave out any key.
    GetJsonString(object, "install_dir", &record->m_installDir);
    GetJsonString(object, "local_version", &record->m_localVersion);
    GetJsonString(object, "current_version", &record->m_currentVersion);
    GetJsonString(object, "selected_locale", &record->m_selectedLocale);
    GetJsonBool(object, "supports_multibox", &record->m_supportsMultibox);
    GetJsonStringArray(object, "display_locales", &record->m_displayLocales);
    GetJsonStringArray(object, "installed_locales", &record->m_installedLocales);
    GetJsonBool(object, "playable", &record->m_playable);
    GetJsonBool(object, "ever_playable", &record->m_everPlayable);
    GetJsonBool(object, "needs_rebase", &record->m_needsRebase);
    GetJsonInt64(object, "last_played", &record->m_lastPlayed);
    GetJsonBool(object, "background_download_available", &record->m_backgroundDownloadAvailable);
    GetJsonBool(object, "background_download_complete", &record->m_backgroundDownloadComplete);
    GetJsonDouble(object, "update_progress", &record->m_updateProgress);
    std::string method;
    bool hasMethod = GetJsonString(object, "update_method", &method);
    // The comparison is exact, letter case included. A missing key gives 1 like an unknown method,
    // so after any read the value is no longer 2, which GameResource::SetPresent takes as the sign
    // that no state has been read.
    record->m_updateMethod = hasMethod && method == "patch on demand" ? 0 : 1;
    bool downloaded = false;
    bool applied = false;
    GetJsonBool(object, "download_complete", &downloaded);
    GetJsonBool(object, "patch_application_complete", &applied);
    // Needs m_playable to be read already, so this stays below that read. A reply with the
    // download and the patch complete but "playable" false gives false.
    record->m_fullyApplied = downloaded && applied && record->m_playable;
    return true;
}

// Both records exist from the start, since SetPresent, SetPlayable and UpdateServerData use
// m_serverData without a null test.
GameData::GameData(const std::string& uid)
    : m_policyKeyName(MakePolicyKey(uid)),
      m_serverData(new ServerData),
      m_localRequestInfo(new LocalRequestInfo) {}

std::string GameData::MakePolicyKey(const std::string& uid) {
    char name[1024];
    // snprintf cuts at 1023 characters and ends the text with a zero; the prefix takes 10 of them,
    // which leaves 1013 for the uid.
    snprintf(name, sizeof(name), "game data %s", uid.c_str());
    return name;
}

bool GameData::SetPresent(bool present) {
    // Testing before writing lets the caller react to the transition alone, not to each repeated
    // report.
    if (m_serverData->m_present == present)
        return false;
    m_serverData->m_present = present;
    return true;
}

bool GameData::SetPlayable(bool playable) {
    if (m_serverData->m_playable == playable)
        return false;
    m_serverData->m_playable = playable;
    return true;
}

bool GameData::UpdateServerData(ServerData* next) {
    // A changed state replaces the whole object and is not merged field by field, so a reference
    // taken earlier goes on showing the old state. An equal one is dropped and the current object
    // stays.
    bool changed = !m_serverData->Equals(*next);
    if (changed)
        m_serverData = next;
    // Set after the possible swap, so whichever object is now current carries the mark.
    // GameResource::Update uses it to tell a first reading from a later one.
    m_serverData->m_readMark = true;
    return changed;
}

}  // namespace Agent
