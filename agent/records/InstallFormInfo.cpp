// Readers of the install form's members.
#include "agent/Agent.h"


namespace Agent {
namespace {

// The shared rule for the form's nested members. The wrappers below differ in the reader they
// pass, which runs only on a member that is present and an object.
template <typename Record, typename Reader>
bool GetMemberRecord(const JsonValue& object, const char* key, Record* record, Reader read) {
    const JsonValue* member = FindMember(object, key);
    // The record is reset, not left alone, so a form that is read again does not keep values of a
    // member that is now gone.
    if (!member) {
        *record = Record();
        return true;
    }
    // A member of another type fails without the reader being called, and the record keeps what it
    // held.
    return member->is_object() && read(*member, record);
}

}  // namespace

bool ReadInstallLocation(const JsonValue& object, InstallLocationInfo* record) {
    // Starts from the defaults so that nothing of an earlier read survives.
    record->Clear();
    // The one required key. Without it the record stays at its defaults, and the failure passes
    // through GetMemberRecord to ReadInstallForm, which then rejects the whole form.
    if (!GetJsonInt64(object, "required_space", &record->m_requiredSpace))
        return false;
    GetJsonString(object, "default", &record->m_default);
    GetJsonString(object, "dirname", &record->m_dirname);
    GetJsonString(object, "game_dir", &record->m_gameDir);
    GetJsonBool(object, "replace_install", &record->m_replaceInstall);
    GetJsonInt(object, "warning", &record->m_warning);
    GetJsonInt(object, "error", &record->m_error);
    return true;
}

bool ReadTomeInfo(const JsonValue& object, TomeInfo* record) {
    // Every key of this record is optional, so the read cannot fail; m_error is 0 after the reset,
    // which HasError counts as no error.
    record->Clear();
    GetJsonInt(object, "error", &record->m_error);
    GetJsonString(object, "tome_path", &record->m_tomePath);
    GetJsonString(object, "tome_dir", &record->m_tomeDir);
    GetJsonString(object, "tome_torrent", &record->m_tomeTorrent);
    return true;
}

bool ReadEulaInfo(const JsonValue& object, EulaInfo* record) {
    *record = EulaInfo();
    GetJsonString(object, "url", &record->m_url);
    GetJsonBool(object, "eula", &record->m_eula);
    GetJsonInt(object, "error", &record->m_error);
    return true;
}

bool ReadLanguageInfo(const JsonValue& object, LanguageInfo* record) {
    record->Clear();
    // The list is required, while the default and the current selection may be missing.
    if (!GetJsonStringArray(object, "list", &record->m_list))
        return false;
    GetJsonStringArray(object, "default", &record->m_default);
    GetJsonStringArray(object, "language", &record->m_language);
    GetJsonInt(object, "error", &record->m_error);
    return true;
}

bool ReadSystemRequirements(const JsonValue& object, SystemRequirements* record) {
    GetJsonString(object, "os", &record->m_os);
    GetJsonString(object, "memory", &record->m_memory);
    GetJsonString(object, "cpu", &record->m_cpu);
    return true;
}

bool GetJsonSystemRequirements(const JsonValue& object, const char* key, SystemRequirements* record) {
    return GetMemberRecord(object, key, record, ReadSystemRequirements);
}

bool InstallForm::HasError() const {
    // A nonzero m_warning of the install location does not count: warning 5 with error 0 still
    // answers false.
    return m_location.m_error != 0 || m_tome.m_error != 0 || m_language.m_error != 0 || m_eula.m_error != 0;
}

// Answers that the form proposes nothing for, such as the shortcut, the tome and the locales, keep
// the values they had.
void InstallForm::CopyDefaultsTo(LocalRequestInfo* answers) const {
    answers->m_gameDir = m_location.m_gameDir;
    // The full list is copied, its first entry included, and that entry also becomes the primary
    // language. For {"enUS", "deDE"} the primary is "enUS" and both stay in the further languages;
    // WriteInstallForm leaves the repeated one out.
    answers->m_furtherLanguages = m_language.m_language;
    answers->m_primaryLanguage =
        m_language.m_language.empty() ? std::string() : m_language.m_language.front();
    answers->m_eulaAccepted = m_eula.m_eula;
    answers->m_expansionLevel = 0;
}

bool GetJsonInstallLocation(const JsonValue& object, const char* key, InstallLocationInfo* record) {
    return GetMemberRecord(object, key, record, ReadInstallLocation);
}

bool GetJsonTomeInfo(const JsonValue& object, const char* key, TomeInfo* record) {
    return GetMemberRecord(object, key, record, ReadTomeInfo);
}

bool GetJsonEulaInfo(const JsonValue& object, const char* key, EulaInfo* record) {
    return GetMemberRecord(object, key, record, ReadEulaInfo);
}

bool GetJsonLanguageInfo(const JsonValue& object, const char* key, LanguageInfo* record) {
    return GetMemberRecord(object, key, record, ReadLanguageInfo);
}

bool ReadInstallForm(const JsonValue& object, InstallForm* form) {
    // Each key names an object, so "game_dir" here is the record whose own "game_dir" string holds
    // the folder. Reading stops at the first failure, and the records read before it have already
    // been overwritten: after a false answer the form may be a mix of old and new.
    if (!GetJsonEulaInfo(object, "eula", &form->m_eula) ||
        !GetJsonTomeInfo(object, "tome_path", &form->m_tome) ||
        !GetJsonInstallLocation(object, "game_dir", &form->m_location) ||
        !GetJsonLanguageInfo(object, "language", &form->m_language))
        return false;
    // Reset first because the key is optional; a form once finalized would otherwise look so again
    // after a reply without it.
    form->m_finalized = false;
    GetJsonBool(object, "finalized", &form->m_finalized);
    return true;
}

bool GetJsonInstallForm(const JsonValue& object, const char* key, InstallForm* form) {
    const JsonValue* member = FindMember(object, key);
    // Unlike the nested members, an absent form is a failure, not a default one.
    return member && member->is_object() && ReadInstallForm(*member, form);
}

}  // namespace Agent
