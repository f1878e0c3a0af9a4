// Agent::LocalRequestInfo, the local answers with which the client fills an
// install form, and the body written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/records/Scoped.h"

namespace Agent {

constexpr int32_t kTomePath = 0;
constexpr int32_t kTomeDir = 1;
constexpr int32_t kTomeTorrent = 2;
constexpr int32_t kTomeNone = 3;

class LocalRequestInfo : public Korvanta::Lock::RefCounted {
public:
    std::string m_gameDir;
    int32_t m_expansionLevel = 0;
    std::string m_primaryLanguage;
    std::string m_selectedLocaleAudio;
    std::string m_selectedLocale;
    std::string m_shortcut;
    std::vector<std::string> m_furtherLanguages;
    bool m_eulaAccepted = false;
    bool m_finalized = false;
    int32_t m_tomeKind = kTomeNone;
    std::string m_tomeValue;
};

// Replaces out with the filled form's text.
void WriteInstallForm(std::string* out, const LocalRequestInfo& answers);

}  // namespace Agent
