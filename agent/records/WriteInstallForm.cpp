// The install form answers as a request body: only the members that carry
// an answer, false flags never written.
#include "agent/Agent.h"

namespace Agent {

// Empty strings and unset flags leave their keys out, so answers without any content give an empty
// object. The expansion level is not written.
void WriteInstallForm(std::string* out, const LocalRequestInfo& answers) {
    JsonValue form = JsonValue::object();
    if (!answers.m_gameDir.empty())
        form["game_dir"] = answers.m_gameDir;
    if (answers.m_eulaAccepted)
        form["eula"] = true;
    // The primary language decides whether there is a list at all: without it the further
    // languages are not written either.
    if (!answers.m_primaryLanguage.empty()) {
        JsonValue languages = JsonValue::array({answers.m_primaryLanguage});
        // The primary stays first and is not repeated: "enUS" with further {"enUS", "deDE"} gives
        // ["enUS", "deDE"].
        for (const auto& language : answers.m_furtherLanguages)
            if (language != answers.m_primaryLanguage)
                languages.push_back(language);
        form["language"] = std::move(languages);
    }
    if (!answers.m_selectedLocaleAudio.empty())
        form["selected_locale_audio"] = answers.m_selectedLocaleAudio;
    if (!answers.m_selectedLocale.empty())
        form["selected_locale"] = answers.m_selectedLocale;
    if (!answers.m_shortcut.empty())
        form["shortcut"] = answers.m_shortcut;
    if (answers.m_finalized)
        form["finalized"] = true;
    // Indexed by the tome kind, so the order must match kTomePath 0, kTomeDir 1 and kTomeTorrent
    // 2.
    static const char* const kTomeKeys[] = {"tome_path", "tome_dir", "tome_torrent"};
    // The range test keeps kTomeNone, 3, from reading past the three keys. A chosen kind is
    // written even when its value is empty.
    if (answers.m_tomeKind >= kTomePath && answers.m_tomeKind <= kTomeTorrent)
        form[kTomeKeys[answers.m_tomeKind]] = answers.m_tomeValue;
    out->clear();
    WriteJson(form, out);
}

}  // namespace Agent
