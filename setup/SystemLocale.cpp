// The user's preferred localisation, read from the locale variables of the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, first set one wins) and
// mapped onto the setup's locales as the system's localisation list does.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {
namespace {

// Reduces a variable's value to a localisation name, looks that name up in a fixed rule table and
// packs the locale found into a number. GetSystemLocaleCode drives these steps and answers enUS
// when no variable yields a name. An empty name means that the variable states no preference, so
// the next one is asked, whereas a name missing from the table settles on enUS at once.
struct LocalizationRule {
    const char* localization;
    LocaleIndex locale;
};

const LocalizationRule kLocalizationRules[] = {
    {"cs", kCsCZ},     {"de", kDeDE}, {"en", kEnUS},      {"fr", kFrFR},      {"ko", kKoKR}, {"it", kItIT},
    {"ja", kJaJP},     {"pl", kPlPL}, {"ru", kRuRU},      {"be", kRuRU},      {"tr", kTrTR}, {"es-ES", kEsES},
    {"es-419", kEsMX}, {"pt", kPtBR}, {"zh-Hans", kZhCN}, {"zh-Hant", kZhTW}, {"zh", kZhTW},
};

bool IsLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string PreferredLocalizationOf(const char* value) {
    if (!value) {
        return "";
    }
    std::string language;
    const char* p = value;
    for (; IsLetter(*p); ++p) {
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    std::string region;
    if (*p == '_' || *p == '-') {
        // Stops at the first character that is neither letter nor digit: "de_DE.UTF-8" gives "DE",
        // and "zh_Hans_CN" gives "HANS", not "CN".
        for (++p; std::isalnum(static_cast<unsigned char>(*p)); ++p) {
            region += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
    }
    if (language.empty() || language == "c" || language == "posix") {
        return "";
    }
    if (language == "es") {
        return region.empty() || region == "ES" ? "es-ES" : "es-419";
    }
    if (language == "zh") {
        // The search is case-sensitive but covers the whole value; the upper-cased region catches
        // other spellings such as "zh-hans".
        if (std::strstr(value, "Hans") || region == "CN" || region == "SG" || region == "HANS") {
            return "zh-Hans";
        }
        if (std::strstr(value, "Hant") || region == "TW" || region == "HK" || region == "MO" ||
            region == "HANT") {
            return "zh-Hant";
        }
        return "zh";
    }
    return language;
}

LocaleIndex LocaleOfLocalization(const std::string& localization) {
    // Compares whole names, so "zh" cannot shadow "zh-Hans" and the order of the rules does not
    // matter.
    for (const LocalizationRule& rule : kLocalizationRules) {
        if (localization == rule.localization) {
            return rule.locale;
        }
    }
    return kEnUS;
}

uint32_t GetSystemLocaleCode() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) {
            continue;
        }
        // Just the first entry counts: "C:de" is cut to "C", which yields no name, and the loop
        // moves on without trying "de".
        std::string first(value, std::strcspn(value, ":"));  // LANGUAGE is a list
        const std::string localization = PreferredLocalizationOf(first.c_str());
        if (localization.empty()) {
            continue;
        }
        return PackLocaleCode(LocaleName(LocaleOfLocalization(localization)));
    }
    return PackLocaleCode(LocaleName(kEnUS));
}

}  // namespace Bootstrapper
