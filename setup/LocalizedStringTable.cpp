// The localised text table: its maps filled from the text records, the
// locale choice by name, and the lookup.
#include "setup/LocalizedStringTable.h"

#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "core/string/Compare.h"
#include "core/string/Printf.h"
#include "setup/LocalizedTexts.h"

namespace Bootstrapper {
namespace {

// Holds one map of texts per locale and answers lookups from the map of the current locale. The
// constructor picks the system's locale and fills the maps; after that the code here only reads
// them until the destructor clears them, while the current locale may change at run time. The free
// functions at the end all work on the single table of Global(), which is built before main. This
// array is indexed by LocaleIndex and must keep its order.
const char* const kLocaleNames[kLocaleCount] = {"enUS", "deDE", "csCZ", "esES", "esMX", "frFR",
                                                "itIT", "jaJP", "koKR", "ruRU", "trTR", "plPL",
                                                "ptBR", "ptPT", "zhCN", "zhTW"};

// Ties one accepted spelling to a locale. Some locales have a plain name such as "German" besides
// their codes, others only codes; "enTW" and "enCN" select the Chinese texts.
struct LocaleAlias {
    const char* name;
    LocaleIndex locale;
};

// Tested in this order; the first match wins.
const LocaleAlias kLocaleAliases[] = {
    {"English", kEnUS}, {"enUS", kEnUS},   {"en_US", kEnUS},   {"Korean", kKoKR}, {"koKR", kKoKR},
    {"ko_KR", kKoKR},   {"French", kFrFR}, {"frFR", kFrFR},    {"fr_FR", kFrFR},  {"German", kDeDE},
    {"deDE", kDeDE},    {"de_DE", kDeDE},  {"Spanish", kEsES}, {"esES", kEsES},   {"es_ES", kEsES},
    {"zh_TW", kZhTW},   {"zhTW", kZhTW},   {"enTW", kZhTW},    {"zh_CN", kZhCN},  {"zhCN", kZhCN},
    {"enCN", kZhCN},    {"es_MX", kEsMX},  {"esMX", kEsMX},    {"ru_RU", kRuRU},  {"ruRU", kRuRU},
    {"tr_TR", kTrTR},   {"trTR", kTrTR},   {"cs_CZ", kCsCZ},   {"csCZ", kCsCZ},   {"it_IT", kItIT},
    {"itIT", kItIT},    {"ja_JP", kJaJP},  {"jaJP", kJaJP},    {"pl_PL", kPlPL},  {"plPL", kPlPL},
    {"pt_BR", kPtBR},   {"ptBR", kPtBR},   {"pt_PT", kPtPT},   {"ptPT", kPtPT},
};

}  // namespace

const char* LocaleName(LocaleIndex locale) {
    return locale >= 0 && locale < kLocaleCount ? kLocaleNames[locale] : "xxXX";
}

// Puts the first character in the highest byte, so "enUS" gives 0x656E5553. A null or empty code
// gives 0.
uint32_t PackLocaleCode(const char* code) {
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = code && code[0] ? static_cast<unsigned char>(code[i]) : 0;
        packed = (packed << 8) | c;
        if (c == 0) {
            // Moves a short code up to the top bytes, so "en" gives 0x656E0000. Leaving the loop
            // here also keeps it from reading past the terminator.
            packed <<= 8 * (3 - i);
            break;
        }
    }
    return packed;
}

int32_t FindLocale(const char* code) {
    for (int32_t i = 0; i < kLocaleCount; ++i) {
        // Only the table's own codes are found: an alias such as "en_US" gives -1, though
        // selectLocale accepts it.
        if (Korvanta::String::Equal(code, kLocaleNames[i])) {
            return i;
        }
    }
    return -1;
}

LocalizedStringTable::LocalizedStringTable() {
    Korvanta::Using::AddUse(Korvanta::Using::kGlobalUseModule);
    // Sets a valid locale before the system is asked, as lookup uses the current locale as an
    // index.
    select(kEnUS);
    selectSystemLocale();
    // The destructor does not run for an object whose constructor throws, so its work is repeated
    // here before the exception goes on.
    try {
        fill();
    } catch (...) {
        for (auto& map : m_maps) {
            map.clear();
        }
        Korvanta::Using::Release(Korvanta::Using::kGlobalUseModule);
        throw;
    }
}

LocalizedStringTable::~LocalizedStringTable() {
    // The maps are members and would be destroyed only after this body, that is, after the release
    // below. Clearing them first frees their entries while the use is still held.
    for (auto& map : m_maps) {
        map.clear();
    }
    Korvanta::Using::Release(Korvanta::Using::kGlobalUseModule);
}

LocalizedStringTable& LocalizedStringTable::Global() {
    // Built at the first call; the language lets only one thread do so while others wait.
    static LocalizedStringTable table;
    return table;
}

void LocalizedStringTable::fill() {
    for (int r = 0; r < kTextRecordCount; ++r) {
        const TextRecord& record = kTextRecords[r];
        for (int column = 0; column < kLocaleCount; ++column) {
            // A text missing for a locale is replaced by the record's first column, so each key
            // exists in each map and lookup needs no fallback of its own.
            const char* text = record.texts[column] ? record.texts[column] : record.texts[0];
            // Columns follow kRecordLocales, not LocaleIndex. If a key occurs twice, the later
            // record wins.
            m_maps[kRecordLocales[column]][record.key] = text;
        }
    }
}

void LocalizedStringTable::select(LocaleIndex locale) {
    m_current.store(locale);
    // Keeps the packed code in step with the index. The index is not checked here, so callers must
    // pass one below kLocaleCount.
    m_code.store(PackLocaleCode(kLocaleNames[locale]));
}

void LocalizedStringTable::selectSystemLocale() {
    const uint32_t code = GetSystemLocaleCode();
    for (int32_t i = 0; i < kLocaleCount; ++i) {
        // The system's code is a packed number, so the names are packed the same way to compare
        // them.
        if (PackLocaleCode(kLocaleNames[i]) == code) {
            select(static_cast<LocaleIndex>(i));
            return;
        }
    }
    select(kEnUS);
}

void LocalizedStringTable::selectLocale(const char* name) {
    // English is set first and stays when the name is null or matches no alias, such as "Italian".
    select(kEnUS);
    if (!name) {
        return;
    }
    for (const LocaleAlias& alias : kLocaleAliases) {
        if (Korvanta::String::EqualNoCase(name, alias.name)) {
            select(alias.locale);
            return;
        }
    }
}

std::string LocalizedStringTable::lookup(const char* key) const {
    const auto& map = m_maps[m_current.load()];
    auto found = map.find(key ? key : "");
    if (found != map.end()) {
        return found->second;
    }
    char braced[Korvanta::String::kPrintf1024Size];
    // An unknown key comes back in braces, "TITLE" as "{TITLE}", so a missing text is visible
    // where it is used; a null key gives "{}".
    Korvanta::String::SPrintf1024(braced, "{%s}", key ? key : "");
    return braced;
}

void InitLocalizedStringTable() {
    LocalizedStringTable::Global();
}

namespace {
// Built before main, while only one thread runs; destroyed at exit.
[[maybe_unused]] const bool g_tableBuilt = (InitLocalizedStringTable(), true);
}  // namespace

void SelectUiLocale(const char* name) {
    LocalizedStringTable::Global().selectLocale(name);
}

void SelectSystemUiLocale() {
    LocalizedStringTable::Global().selectSystemLocale();
}

std::string Localize(const char* key) {
    return LocalizedStringTable::Global().lookup(key);
}

std::string GetUiLocaleCode() {
    return LocaleName(LocalizedStringTable::Global().currentLocale());
}

}  // namespace Bootstrapper
