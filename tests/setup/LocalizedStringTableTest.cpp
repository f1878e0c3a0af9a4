// The localised text table: the system locale from the environment, the
// choice by name, lookups and the formatting helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "setup/LocalizedStringTable.h"
#include "tests/setup/SetupTestSupport.h"

using namespace Bootstrapper;

namespace {

// Sets the four locale variables for one test and puts them back.
class LocaleEnvironment {
public:
    LocaleEnvironment() {
        for (size_t i = 0; i < 4; ++i) {
            const char* value = std::getenv(kNames[i]);
            if (value) {
                m_saved[i] = value;
            }
            unsetenv(kNames[i]);
        }
    }
    ~LocaleEnvironment() {
        for (size_t i = 0; i < 4; ++i) {
            if (m_saved[i]) {
                setenv(kNames[i], m_saved[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    void Set(const char* name, const char* value) { setenv(name, value, 1); }

private:
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> m_saved[4];
};

std::string CodeText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((code >> shift) & 0xFF);
    }
    return text;
}

TEST(LocalizedStringTable, PreferredLocalizationPicksTheLocale) {
    struct Case {
        const char* localization;
        const char* locale;
    };
    for (const Case& c : {Case{"es-419", "esMX"}, Case{"be", "ruRU"}, Case{"pt", "ptBR"}, Case{"zh", "zhTW"},
                          Case{"nl", "enUS"}, Case{"zh-Hans", "zhCN"}, Case{"zh-Hant", "zhTW"},
                          Case{"es-ES", "esES"}, Case{"cs", "csCZ"}, Case{"", "enUS"}}) {
        EXPECT_STREQ(LocaleName(LocaleOfLocalization(c.localization)), c.locale) << c.localization;
    }
    struct Posix {
        const char* value;
        const char* localization;
    };
    for (const Posix& c :
         {Posix{"de_DE.UTF-8", "de"}, Posix{"es_MX.UTF-8", "es-419"}, Posix{"es_ES", "es-ES"},
          Posix{"es", "es-ES"}, Posix{"zh_CN.GB2312", "zh-Hans"}, Posix{"zh_TW", "zh-Hant"},
          Posix{"zh", "zh"}, Posix{"pt_PT", "pt"}, Posix{"C", ""}, Posix{"POSIX", ""}, Posix{"C.UTF-8", ""},
          Posix{"nl_NL@euro", "nl"}, Posix{"", ""}}) {
        EXPECT_EQ(PreferredLocalizationOf(c.value), c.localization) << c.value;
    }
}

TEST(LocalizedStringTable, SystemLocaleFromTheFirstVariableSet) {
    LocaleEnvironment environment;
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "enUS");  // nothing set
    environment.Set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "frFR");
    environment.Set("LC_MESSAGES", "ko_KR.UTF-8");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "koKR");
    environment.Set("LC_ALL", "C");  // no language: the next variable decides
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "koKR");
    environment.Set("LANGUAGE", "be_BY:de_DE");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "ruRU");

    LocalizedStringTable table;  // a table of its own starts in the system's locale
    EXPECT_EQ(table.currentLocale(), kRuRU);
    EXPECT_EQ(CodeText(table.currentCode()), "ruRU");
}

TEST(LocalizedStringTable, SelectsByNameIgnoringCase) {
    KvTest::LocaleGuard guard;
    struct Case {
        const char* name;
        const char* locale;
    };
    for (const Case& c :
         {Case{"fr_FR", "frFR"}, Case{"FR_fr", "frFR"}, Case{"", "enUS"}, Case{"nl_NL", "enUS"},
          Case{nullptr, "enUS"}, Case{"enTW", "zhTW"}, Case{"enCN", "zhCN"}, Case{"German", "deDE"},
          Case{"korean", "koKR"}, Case{"ptpt", "ptPT"}, Case{"es_mx", "esMX"}}) {
        SelectUiLocale("deDE");
        SelectUiLocale(c.name);
        EXPECT_EQ(GetUiLocaleCode(), c.locale) << (c.name ? c.name : "null");
        EXPECT_EQ(CodeText(LocalizedStringTable::Global().currentCode()), c.locale);
    }
}

TEST(LocalizedStringTable, LookupAndFormats) {
    KvTest::LocaleGuard guard;
    SelectUiLocale("jaJP");
    EXPECT_EQ(Localize("Menu_Quit"), "Quit Korvanta Setup");
    EXPECT_EQ(Localize("Nope"), "{Nope}");
    EXPECT_EQ(
        Localize("Error"),
        "%s\n\nPlease click the link below for more information or contact Customer Support if the problem "
        "persists.");
    EXPECT_EQ(LocalizeFormat("ErrorCode", "KVAPTS0000G"), "Error code: KVAPTS0000G");
    EXPECT_EQ(LocalizeFormat("Err_Dir_Create_Title", "/x").substr(0, 44),
              "Failed to create a required directory(\"/x\").");
    const std::string longKey(2000, 'k');
    EXPECT_EQ(Localize(longKey.c_str()).size(), 1023u);  // "{...}" cut in its 1024 bytes

    // Every key the window, the menu and the error table use has a text in every locale.
    for (const char* locale : {"enUS", "deDE", "csCZ", "esES", "esMX", "frFR", "itIT", "jaJP", "koKR", "ruRU",
                               "trTR", "plPL", "ptBR", "ptPT", "zhCN", "zhTW"}) {
        SelectUiLocale(locale);
        for (const char* key :
             {"Checking_Version", "Downloading_Setup", "Updating_Agent", "Updating_Client",
              "Launching_Client", "Error", "ErrorCode", "WindowTitle_ALDSetup", "Menu_About"}) {
            EXPECT_NE(Localize(key).front(), '{') << locale << " " << key;
        }
    }
}

TEST(LocalizedStringTable, DecimalPointsSizesAndDurations) {
    KvTest::LocaleGuard guard;
    SelectUiLocale("deDE");
    EXPECT_EQ(LocalizeDecimalPoint("3.5"), "3,5");
    SelectUiLocale("frFR");
    EXPECT_EQ(LocalizeDecimalPoint("3.5"), "3.5");

    // The unit words are not in the table, so the braced keys show.
    EXPECT_EQ(FormatByteSize(1536, false), "{Kilobytes}");
    EXPECT_EQ(FormatByteSize(0, true), "--");
    struct Size {
        uint64_t bytes;
        const char* unit;
        const char* number;
    };
    for (const Size& c :
         {Size{1536, "Kilobytes", "1.50"}, Size{1500000, "Megabytes", "1.43"}, Size{0, "Kilobytes", "0.00"},
          Size{123, "Bytes", "123"}, Size{1023, "Bytes", "1023"}, Size{12700, "Kilobytes", "12.4"},
          Size{5ull << 40, "Gigabytes", "5120"}}) {
        std::string number;
        EXPECT_STREQ(ByteSizeUnit(c.bytes, &number), c.unit) << c.bytes;
        EXPECT_EQ(number, c.number) << c.bytes;
    }
    EXPECT_EQ(FormatDuration(90061), "1 {Day} 1 {Hour} 1 {Minute} 1 {Seconds}");
    EXPECT_EQ(FormatDuration(86400), "1 {Day} 0 {Hour} 0 {Minute} ");
    EXPECT_EQ(FormatDuration(59), "59 {Seconds}");
    EXPECT_EQ(FormatDuration(7200), "2 {Hours} 0 {Minute} ");
}

}  // namespace
