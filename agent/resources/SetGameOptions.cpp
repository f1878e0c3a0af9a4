// Game options from a JSON object into the local install-form answers, and
// whether the install operation must run again for them.
#include <algorithm>

#include "agent/Agent.h"
#include "agent/policies/PolicyHandler.h"
#include "agent/resources/GameResource.h"

namespace Agent {
namespace {

// Each option present in the JSON object is compared with the answer stored in the game data and
// replaces it when the two differ. The helpers return bits for what they changed and
// SetGameOptions ORs them together. Only the kRerunInstall bit leads to TriggerInstall, called
// once, after the options have been stored. kStoredOnly starts nothing, but it makes the sum
// non-zero, which decides whether force_interrupt is read.
constexpr int kRerunInstall = 1;
constexpr int kStoredOnly = 2;
constexpr int kAnyChange = kRerunInstall | kStoredOnly;

// A missing key and an equal value both give 0, so sending the same text twice does not start the
// install again.
int SetText(const JsonValue& options, const char* key, std::string* field) {
    std::string value;
    if (!GetJsonString(options, key, &value) || value == *field)
        return 0;
    *field = value;
    return kAnyChange;
}

int SetFlag(const JsonValue& options, const char* key, bool* field, int bits) {
    bool value = false;
    if (!GetJsonBool(options, key, &value) || value == *field)
        return 0;
    *field = value;
    return bits;
}

// At most one key takes effect: the first in table order that is present decides, even when it
// changes nothing. With tome_path and tome_dir both given, tome_dir is not looked at. The kind is
// compared too, so the same text under another key counts as a change.
int SetTome(const JsonValue& options, LocalRequestInfo* answers) {
    static const struct {
        const char* key;
        int32_t kind;
    } kTomes[] = {{"tome_path", kTomePath}, {"tome_dir", kTomeDir}, {"tome_torrent", kTomeTorrent}};
    for (const auto& tome : kTomes) {
        std::string value;
        if (!GetJsonString(options, tome.key, &value))
            continue;
        if (value == answers->m_tomeValue && tome.kind == answers->m_tomeKind)
            return 0;
        answers->m_tomeValue = value;
        answers->m_tomeKind = tome.kind;
        return kAnyChange;
    }
    return 0;
}

}  // namespace

void GameResource::SetGameOptions(const JsonValue& options) {
    LocalRequestInfo* answers = m_gameData->m_localRequestInfo.get();
    if (!answers) {
        m_gameData->m_localRequestInfo = new LocalRequestInfo;
        answers = m_gameData->m_localRequestInfo.get();
    }
    int bits = SetText(options, "game_dir", &answers->m_gameDir);
    bits |= SetFlag(options, "eula", &answers->m_eulaAccepted, kRerunInstall);
    int32_t level = 0;
    // A new level alone leaves bits at 2: it is stored, but the install does not run for it.
    if (GetJsonInt(options, "expansionLevel", &level) && level != answers->m_expansionLevel) {
        answers->m_expansionLevel = level;
        bits |= kStoredOnly;
    }
    bits |= SetText(options, "primary_language", &answers->m_primaryLanguage);
    std::vector<std::string>& languages = answers->m_furtherLanguages;
    std::string language;
    if (GetJsonString(options, "add_language", &language) &&
        std::find(languages.begin(), languages.end(), language) == languages.end()) {
        languages.push_back(language);
        bits |= kAnyChange;
    }
    // Removal comes after addition, so a language named by both keys ends up absent.
    if (GetJsonString(options, "remove_language", &language)) {
        auto it = std::find(languages.begin(), languages.end(), language);
        if (it != languages.end()) {
            languages.erase(it);
            bits |= kAnyChange;
        }
    }
    bits |= SetText(options, "selected_locale", &answers->m_selectedLocale);
    bits |= SetText(options, "selected_locale_audio", &answers->m_selectedLocaleAudio);
    bits |= SetText(options, "shortcut", &answers->m_shortcut);
    bits |= SetTome(options, answers);
    bits |= SetFlag(options, "finalized", &answers->m_finalized, kAnyChange);

    bool forceInterrupt = false;
    // The flag counts only when no option changed; next to a new expansionLevel, bits is already 2
    // and the flag is not read.
    if (bits == 0 && GetJsonBool(options, "force_interrupt", &forceInterrupt))
        bits = kRerunInstall;
    if (bits & kRerunInstall)
        TriggerInstall();
}

}  // namespace Agent
