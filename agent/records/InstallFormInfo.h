// The members of the install form that the Agent sends, the form that holds
// them, and their readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/json/JsonText.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/records/Scoped.h"

namespace Agent {

struct InstallLocationInfo {
    int32_t m_error = 0;
    int32_t m_warning = 0;
    std::string m_default;
    std::string m_dirname;
    int64_t m_requiredSpace = 0;
    bool m_replaceInstall = false;
    std::string m_gameDir;
    void Clear() { *this = InstallLocationInfo(); }
};

struct TomeInfo {
    std::string m_tomePath;
    std::string m_tomeDir;
    std::string m_tomeTorrent;
    int32_t m_error = 0;
    void Clear() { *this = TomeInfo(); }
};

struct EulaInfo {
    std::string m_url;
    bool m_eula = false;
    int32_t m_error = 0;
};

struct LanguageInfo {
    std::vector<std::string> m_default;
    std::vector<std::string> m_list;
    std::vector<std::string> m_language;
    int32_t m_error = 0;
    void Clear() { *this = LanguageInfo(); }
};

struct SystemRequirements {
    std::string m_os;
    std::string m_memory;
    std::string m_cpu;
};

class InstallForm : public Korvanta::Lock::RefCounted {
public:
    InstallLocationInfo m_location;
    TomeInfo m_tome;
    LanguageInfo m_language;
    EulaInfo m_eula;
    bool m_finalized = false;

    bool HasError() const;
    // The form's proposals as the answers: game folder, languages, EULA flag.
    void CopyDefaultsTo(LocalRequestInfo* answers) const;
};

bool ReadInstallLocation(const JsonValue& object, InstallLocationInfo* record);
bool ReadTomeInfo(const JsonValue& object, TomeInfo* record);
bool ReadEulaInfo(const JsonValue& object, EulaInfo* record);
bool ReadLanguageInfo(const JsonValue& object, LanguageInfo* record);
bool ReadSystemRequirements(const JsonValue& object, SystemRequirements* record);

// An absent member gives the default record and true; an object is read
// with the record's reader; a member of another type answers false.
bool GetJsonInstallLocation(const JsonValue& object, const char* key, InstallLocationInfo* record);
bool GetJsonTomeInfo(const JsonValue& object, const char* key, TomeInfo* record);
bool GetJsonEulaInfo(const JsonValue& object, const char* key, EulaInfo* record);
bool GetJsonLanguageInfo(const JsonValue& object, const char* key, LanguageInfo* record);

// A missing member empties the record and answers true.
bool GetJsonSystemRequirements(const JsonValue& object, const char* key, SystemRequirements* record);

bool ReadInstallForm(const JsonValue& object, InstallForm* form);
// The member object of that key; absent or not an object answers false.
bool GetJsonInstallForm(const JsonValue& object, const char* key, InstallForm* form);

}  // namespace Agent
