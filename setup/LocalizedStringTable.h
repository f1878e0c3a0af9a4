// The process-wide table of the setup window's texts: 43 keys in 16 locales,
// the current locale, the lookup that answers "{key}" for a missing key, the
// choice of the system's locale, and the formatting helpers beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Bootstrapper {

// The locales in the order of the table's maps.
enum LocaleIndex : int32_t {
    kEnUS,
    kDeDE,
    kCsCZ,
    kEsES,
    kEsMX,
    kFrFR,
    kItIT,
    kJaJP,
    kKoKR,
    kRuRU,
    kTrTR,
    kPlPL,
    kPtBR,
    kPtPT,
    kZhCN,
    kZhTW,
    kLocaleCount
};

// The four-character code of a locale ("enUS"), and that code packed into a
// 32-bit value, the first character in the most significant byte.
const char* LocaleName(LocaleIndex locale);
uint32_t PackLocaleCode(const char* code);
// The index of a four-character code, compared exactly; -1 for none.
int32_t FindLocale(const char* code);

class LocalizedStringTable {
public:
    LocalizedStringTable();
    ~LocalizedStringTable();
    LocalizedStringTable(const LocalizedStringTable&) = delete;
    LocalizedStringTable& operator=(const LocalizedStringTable&) = delete;

    // The one instance, built on first use and destroyed at exit.
    static LocalizedStringTable& Global();

    void selectSystemLocale();
    // From a language name or locale code, ignoring case; null or unknown
    // names select enUS.
    void selectLocale(const char* name);
    // The current locale's text of the key; "{key}" when it has none.
    std::string lookup(const char* key) const;

    LocaleIndex currentLocale() const { return static_cast<LocaleIndex>(m_current.load()); }
    uint32_t currentCode() const { return m_code.load(); }

private:
    void select(LocaleIndex locale);
    void fill();

    std::map<std::string, std::string> m_maps[kLocaleCount];
    std::atomic<int32_t> m_current{kEnUS};
    std::atomic<uint32_t> m_code{0};
};

// The locale code for the user's preferred localisation.
uint32_t GetSystemLocaleCode();
// The localisation name ("de", "es-419", "zh-Hans", ...) a POSIX locale
// value such as "pt_BR.UTF-8" stands for; "" for "C", "POSIX" and empty.
std::string PreferredLocalizationOf(const char* posixLocale);
// The locale of a localisation name, tested in the system's order; enUS
// for anything not listed.
LocaleIndex LocaleOfLocalization(const std::string& localization);

// Free functions over the global table, which a static initialiser builds.
void InitLocalizedStringTable();
void SelectUiLocale(const char* name);
void SelectSystemUiLocale();
std::string Localize(const char* key);
std::string LocalizeFormat(const char* key, ...);
// Turns every '.' into ',' while the current locale is deDE.
std::string LocalizeDecimalPoint(const char* text);
std::string FormatByteSize(uint64_t size, bool dashWhenZero);
// The unit key of a byte size and its number with three significant
// figures ("1.50", "12.3", "123"), before the decimal point is localised.
const char* ByteSizeUnit(uint64_t size, std::string* number);
std::string FormatDuration(uint32_t seconds);
// The current locale's four-character code.
std::string GetUiLocaleCode();

}  // namespace Bootstrapper
