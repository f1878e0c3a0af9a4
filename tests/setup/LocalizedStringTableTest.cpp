// The localised text table: the system locale from the environment, the
// choice by name, lookups and the formatting helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "setup/LocalizedStringTable.h"
#include "setup/LocalizedTexts.h"
#include "tests/setup/SetupTestSupport.h"

using namespace Bootstrapper;

namespace {

// Sets the four locale variables for one test and puts them back.
class LocaleEnvironment {
public:
    // Saves and clears in one pass, so a test starts with none of the four variables set, whatever
    // the machine running it has.
    LocaleEnvironment() {
        for (size_t i = 0; i < 4; ++i) {
            const char* value = std::getenv(kNames[i]);
            if (value) {
                // The value is copied into a string before the unsetenv below, because the pointer
                // from getenv need not stay valid once the environment changes.
                m_saved[i] = value;
            }
            unsetenv(kNames[i]);
        }
    }
    // Puts back the state the constructor found. A variable that was set but empty comes back as
    // empty, and one that was not set is removed again, since a test may have set it.
    ~LocaleEnvironment() {
        for (size_t i = 0; i < 4; ++i) {
            if (m_saved[i]) {
                setenv(kNames[i], m_saved[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    // The last argument makes setenv overwrite an earlier value. Use it with the names in kNames:
    // the destructor restores those and no others, so a further name would leak into later tests.
    void Set(const char* name, const char* value) { setenv(name, value, 1); }

private:
    // The index ties a name to its slot in m_saved, so both arrays must keep the same length as
    // the loops' bound of 4.
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // An empty optional means the variable was not set, which is different from holding an empty
    // string.
    std::optional<std::string> m_saved[4];
};

// The sixteen locales the table tests walk. A new locale has to be added here to be checked for
// missing texts and damaged placeholders.
const char* const kAllLocales[] = {"enUS", "deDE", "csCZ", "esES", "esMX", "frFR", "itIT", "jaJP",
                                   "koKR", "ruRU", "trTR", "plPL", "ptBR", "ptPT", "zhCN", "zhTW"};
// The list above without enUS, csCZ and jaJP, which show the English texts: 16 - 3 = 13. A locale
// that gets its own translation moves in here and out of the equality checks on csCZ and jaJP.
const char* const kTranslatedLocales[] = {"deDE", "esES", "esMX", "frFR", "itIT", "koKR", "plPL",
                                          "ptBR", "ptPT", "ruRU", "trTR", "zhCN", "zhTW"};

// Compared as a set with the keys of kTextRecords, so a key added to or removed from the table
// must change here too, along with the expected count of 43.
const char* const kKeys[] = {"Checking_Version",
                             "Downloading_Data",
                             "Downloading_Setup",
                             "Err_Admin_Required_Title",
                             "Err_Agent_Launch_Title",
                             "Err_Client_Launch_Title",
                             "Err_Client_Update_Title",
                             "Err_Connection_Title",
                             "Err_Dir_Create_Title",
                             "Err_Disk_Full_Title",
                             "Err_Download_Title",
                             "Err_Extract_Failed_Title",
                             "Err_File_Create_Title",
                             "Err_File_Open_Title",
                             "Err_File_Write_Title",
                             "Err_Generic_Title",
                             "Err_IO_Title",
                             "Err_No_Agent_Title",
                             "Err_No_Client_Title",
                             "Err_SecondLogin_Disabled_Title",
                             "Err_Server_Title",
                             "Err_Setup_Launch_Title",
                             "Error",
                             "ErrorCode",
                             "Launching_Client",
                             "Menu_About",
                             "Menu_Hide",
                             "Menu_HideOthers",
                             "Menu_Quit",
                             "Menu_ShowAll",
                             "Preparing_Install",
                             "Updating_Agent",
                             "Updating_Client",
                             "Updating_Files",
                             "Updating_Setup",
                             "WindowTitle_Choose_Folder",
                             "WindowTitle_M3Launcher",
                             "WindowTitle_M3Setup",
                             "WindowTitle_Generic",
                             "WindowTitle_QR2Launcher",
                             "WindowTitle_QR2Setup",
                             "WindowTitle_ALDLauncher",
                             "WindowTitle_ALDSetup"};

// A text made of names alone reads the same in every locale.
const std::set<std::string> kNamesOnly = {"WindowTitle_Generic"};

// Every text of one locale by key, from a table of its own.
std::map<std::string, std::string> TextsOf(const char* locale) {
    // The LocalizedTexts tests read through this local table and for that reason take no
    // LocaleGuard.
    LocalizedStringTable table;
    table.selectLocale(locale);
    std::map<std::string, std::string> texts;
    for (const char* key : kKeys) {
        // A key without a text does not fail here: lookup answers with the key in braces, and that
        // is what lands in the map. Callers have to compare against "{key}" to notice a gap.
        texts[key] = table.lookup(key);
    }
    return texts;
}

// Builds the whole map to read one entry. A key that is not in kKeys gives an empty string,
// because operator[] on the temporary map inserts one.
std::string TextIn(const char* locale, const char* key) {
    return TextsOf(locale)[key];
}

// The placeholders and line breaks of a text, in their order.
std::vector<std::string> Skeleton(const std::string& text) {
    // A "%" is taken together with the character after it, so "%s" and "%%" are one mark apiece.
    // "%s\n\nPlease" gives "%s", "\n", "\n". The pattern is static so that it is compiled once for
    // the many calls.
    static const std::regex kMarks("%.|\n");
    std::vector<std::string> marks;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kMarks); it != std::sregex_iterator();
         ++it) {
        marks.push_back(it->str());
    }
    return marks;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". A short name is also counted inside a longer one, such as "Korvanta" in
// "Korvanta Setup".
size_t Occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// Walks the text one sequence at a time, checking the lead byte and then the bytes that must
// follow it. An empty text passes.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length: 0x41 is 1, 0xC3 >> 5 is 0x6 and gives 2,
        // 0xE6 >> 4 is 0xE and gives 3, 0xF0 >> 3 is 0x1E and gives 4. A stray continuation byte
        // such as 0x80 matches none of them and gives 0.
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        // Length 0 has to stop here, or the loop would stay at the same index for ever. The second
        // test keeps the inner loop from reading past the end when a sequence is cut off.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            // A continuation byte has the form 10xxxxxx, so its top two bits must be exactly 0x80
            // under the mask 0xC0.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Unpacks four characters from the code, highest byte first: 0x656E5553 becomes 'e', 'n', 'U',
// 'S'. The tests can then compare against a readable name.
std::string CodeText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((code >> shift) & 0xFF);
    }
    return text;
}

// Pins the two steps from an environment value to a locale separately. Chained, they explain
// results that look odd alone: "pt_PT" gives the localization "pt", and "pt" gives ptBR.
TEST(LocalizedStringTable, PreferredLocalizationPicksTheLocale) {
    struct Case {
        const char* localization;
        const char* locale;
    };
    for (const Case& c : {Case{"es-419", "esMX"}, Case{"be", "ruRU"}, Case{"pt", "ptBR"}, Case{"zh", "zhTW"},
                          Case{"nl", "enUS"}, Case{"zh-Hans", "zhCN"}, Case{"zh-Hant", "zhTW"},
                          Case{"es-ES", "esES"}, Case{"cs", "csCZ"}, Case{"", "enUS"}}) {
        // A language without texts, like "nl", and an empty localization both fall back to enUS.
        EXPECT_STREQ(LocaleName(LocaleOfLocalization(c.localization)), c.locale) << c.localization;
    }
    struct Posix {
        const char* value;
        const char* localization;
    };
    // The encoding after "." and the modifier after "@" do not count. "C" and "POSIX" name no
    // language and give an empty localization, with or without an encoding.
    for (const Posix& c :
         {Posix{"de_DE.UTF-8", "de"}, Posix{"es_MX.UTF-8", "es-419"}, Posix{"es_ES", "es-ES"},
          Posix{"es", "es-ES"}, Posix{"zh_CN.GB2312", "zh-Hans"}, Posix{"zh_TW", "zh-Hant"},
          Posix{"zh", "zh"}, Posix{"pt_PT", "pt"}, Posix{"C", ""}, Posix{"POSIX", ""}, Posix{"C.UTF-8", ""},
          Posix{"nl_NL@euro", "nl"}, Posix{"", ""}}) {
        EXPECT_EQ(PreferredLocalizationOf(c.value), c.localization) << c.value;
    }
}

// The steps build on one another: each variable set here outranks those set before it, so their
// order cannot be changed without changing the expected codes.
TEST(LocalizedStringTable, SystemLocaleFromTheFirstVariableSet) {
    LocaleEnvironment environment;
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "enUS");  // nothing set
    environment.Set("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "frFR");
    environment.Set("LC_MESSAGES", "ko_KR.UTF-8");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "koKR");
    environment.Set("LC_ALL", "C");  // no language: the next variable decides
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "koKR");
    // LANGUAGE holds a list separated by colons. Its first entry decides: be_BY leads to "be" and
    // so to ruRU, and de_DE is not reached.
    environment.Set("LANGUAGE", "be_BY:de_DE");
    EXPECT_EQ(CodeText(GetSystemLocaleCode()), "ruRU");

    LocalizedStringTable table;  // a table of its own starts in the system's locale
    EXPECT_EQ(table.currentLocale(), kRuRU);
    EXPECT_EQ(CodeText(table.currentCode()), "ruRU");
}

// Covers the kinds of name a caller may pass: POSIX style, four letters, an English language name,
// an unknown name, an empty one and null. The last three give enUS.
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
        // Starting from German makes the fallback visible: if an unknown name left the locale
        // alone, the cases expecting enUS would find deDE.
        SelectUiLocale("deDE");
        SelectUiLocale(c.name);
        EXPECT_EQ(GetUiLocaleCode(), c.locale) << (c.name ? c.name : "null");
        // The UI functions and the global table must report the same locale.
        EXPECT_EQ(CodeText(LocalizedStringTable::Global().currentCode()), c.locale);
    }
}

TEST(LocalizedStringTable, LookupAndFormats) {
    KvTest::LocaleGuard guard;
    // Japanese shows the English texts, so the expected strings below can be English although
    // another locale than enUS is selected.
    SelectUiLocale("jaJP");
    EXPECT_EQ(Localize("Menu_Quit"), "Quit Korvanta Setup");
    EXPECT_EQ(Localize("Nope"), "{Nope}");
    // Localize does not format, so the "%s" is still in the text; LocalizeFormat is what fills it.
    EXPECT_EQ(
        Localize("Error"),
        "%s\n\nPlease click the link below for more information or contact Customer Support if the problem "
        "persists.");
    EXPECT_EQ(LocalizeFormat("ErrorCode", "KVAPTS0000G"), "Error code: KVAPTS0000G");
    // The first 44 characters are the whole first sentence with the path filled in. What follows
    // it is not checked here.
    EXPECT_EQ(LocalizeFormat("Err_Dir_Create_Title", "/x").substr(0, 44),
              "Failed to create a required directory(\"/x\").");
    // With its braces the answer would be 2002 characters long. 1023 of them plus the terminating
    // zero fill the buffer.
    const std::string longKey(2000, 'k');
    EXPECT_EQ(Localize(longKey.c_str()).size(), 1023u);  // "{...}" cut in its 1024 bytes

    // Every key the window, the menu and the error table use has a text in every locale.
    for (const char* locale : {"enUS", "deDE", "csCZ", "esES", "esMX", "frFR", "itIT", "jaJP", "koKR", "ruRU",
                               "trTR", "plPL", "ptBR", "ptPT", "zhCN", "zhTW"}) {
        SelectUiLocale(locale);
        for (const char* key :
             {"Checking_Version", "Downloading_Setup", "Updating_Agent", "Updating_Client",
              "Launching_Client", "Error", "ErrorCode", "WindowTitle_ALDSetup", "Menu_About"}) {
            // A leading brace is the sign of a missing text, since lookup then returns "{key}".
            EXPECT_NE(Localize(key).front(), '{') << locale << " " << key;
        }
    }
}

TEST(LocalizedStringTable, DecimalPointsSizesAndDurations) {
    KvTest::LocaleGuard guard;
    SelectUiLocale("deDE");
    // German gets a decimal comma, while French keeps the point.
    EXPECT_EQ(LocalizeDecimalPoint("3.5"), "3,5");
    SelectUiLocale("frFR");
    EXPECT_EQ(LocalizeDecimalPoint("3.5"), "3.5");

    // The unit words are not in the table, so the braced keys show.
    EXPECT_EQ(FormatByteSize(1536, false), "{Kilobytes}");
    // With the flag set, a size of zero shows dashes; the case {0, "Kilobytes", "0.00"} below
    // shows what the unit choice itself says about zero.
    EXPECT_EQ(FormatByteSize(0, true), "--");
    struct Size {
        uint64_t bytes;
        const char* unit;
        const char* number;
    };
    // The units step by 1024: 1536 / 1024 = 1.50, and 1500000 / 1048576 = 1.43. Decimals shrink as
    // the number grows (12.4, then 5120), 1023 is still bytes, and 5 << 40 bytes stay in
    // gigabytes.
    for (const Size& c :
         {Size{1536, "Kilobytes", "1.50"}, Size{1500000, "Megabytes", "1.43"}, Size{0, "Kilobytes", "0.00"},
          Size{123, "Bytes", "123"}, Size{1023, "Bytes", "1023"}, Size{12700, "Kilobytes", "12.4"},
          Size{5ull << 40, "Gigabytes", "5120"}}) {
        std::string number;
        EXPECT_STREQ(ByteSizeUnit(c.bytes, &number), c.unit) << c.bytes;
        EXPECT_EQ(number, c.number) << c.bytes;
    }
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit.
    EXPECT_EQ(FormatDuration(90061), "1 {Day} 1 {Hour} 1 {Minute} 1 {Seconds}");
    // Zero seconds are left out but the space before them stays, so the text ends in a space. Zero
    // hours and minutes are kept once a larger unit is shown.
    EXPECT_EQ(FormatDuration(86400), "1 {Day} 0 {Hour} 0 {Minute} ");
    EXPECT_EQ(FormatDuration(59), "59 {Seconds}");
    // Two hours take the plural key, while zero minutes take the singular one.
    EXPECT_EQ(FormatDuration(7200), "2 {Hours} 0 {Minute} ");
}

TEST(LocalizedTexts, EveryLocaleCarriesTheFortyThreeKeys) {
    EXPECT_EQ(kTextRecordCount, 43);
    std::set<std::string> recorded;
    for (int r = 0; r < kTextRecordCount; ++r) {
        recorded.insert(kTextRecords[r].key);
    }
    // Comparing sets catches missing and unexpected keys alike. Together with the count of 43 it
    // also catches a record listed twice, since the set would then hold fewer than 43 keys.
    EXPECT_EQ(recorded, std::set<std::string>(std::begin(kKeys), std::end(kKeys)));
    for (const char* locale : kAllLocales) {
        for (const auto& [key, text] : TextsOf(locale)) {
            EXPECT_FALSE(text.empty()) << locale << " " << key;
            // A text equal to its key in braces is lookup's answer for a missing one.
            EXPECT_NE(text, "{" + key + "}") << locale << " " << key;
            EXPECT_TRUE(IsUtf8(text)) << locale << " " << key;
        }
    }
}

// Callers pass the same format arguments whatever the locale, so a translation must keep its
// placeholders in the English order, or a value would land in the wrong place or be lost.
TEST(LocalizedTexts, TranslationsKeepPlaceholdersLineBreaksAndNames) {
    const std::map<std::string, std::string> english = TextsOf("enUS");
    for (const char* locale : kAllLocales) {
        for (const auto& [key, text] : TextsOf(locale)) {
            const std::string& original = english.at(key);
            EXPECT_EQ(Skeleton(text), Skeleton(original)) << locale << " " << key << ": " << text;
            for (const char* name : {"Korvanta", "Tovrisk", "Korvanta Launcher", "Korvanta Setup"}) {
                // Counts are compared, not positions, so a translation may move a name within the
                // sentence but may not drop, repeat or translate it.
                EXPECT_EQ(Occurrences(text, name), Occurrences(original, name))
                    << locale << " " << key << " " << name << ": " << text;
            }
        }
    }
}

// Comparing with the English map finds a text that was copied over untranslated, which the checks
// for gaps and placeholders would let pass.
TEST(LocalizedTexts, CzechAndJapaneseShowEnglishTheOthersTheirOwn) {
    const std::map<std::string, std::string> english = TextsOf("enUS");
    EXPECT_EQ(TextsOf("csCZ"), english);
    EXPECT_EQ(TextsOf("jaJP"), english);
    for (const char* locale : kTranslatedLocales) {
        for (const auto& [key, text] : TextsOf(locale)) {
            // Texts made of names have to match the English, the rest have to differ. A new key
            // that rightly reads the same everywhere belongs in kNamesOnly.
            if (kNamesOnly.count(key) != 0) {
                EXPECT_EQ(text, english.at(key)) << locale << " " << key;
            } else {
                EXPECT_NE(text, english.at(key)) << locale << " " << key;
            }
        }
    }
    // The loop above accepts any text that differs from English, so a few exact strings check that
    // a locale is joined to its own language.
    EXPECT_EQ(TextIn("deDE", "Checking_Version"), "Suche nach Updates");
    EXPECT_EQ(TextIn("frFR", "ErrorCode"), "Code d'erreur : %s");
    EXPECT_EQ(TextIn("zhTW", "Launching_Client"), "正在啟動 Korvanta Launcher");
}

// Follows LANG all the way to the texts, including regions without a table of their own: es_AR
// reads esMX, fr_CA reads frFR, and zh_HK reads zhTW.
TEST(LocalizedTexts, TheSystemLocalePicksItsTable) {
    struct Case {
        const char* lang;
        const char* locale;
    };
    for (const Case& c : {Case{"de_DE.UTF-8", "deDE"}, Case{"es_ES.UTF-8", "esES"},
                          Case{"es_MX.UTF-8", "esMX"}, Case{"es_AR.UTF-8", "esMX"},
                          Case{"fr_CA.UTF-8", "frFR"}, Case{"it_IT.UTF-8", "itIT"},
                          Case{"ko_KR.UTF-8", "koKR"}, Case{"pl_PL.UTF-8", "plPL"},
                          Case{"pt_BR.UTF-8", "ptBR"}, Case{"pt_PT.UTF-8", "ptBR"},
                          Case{"ru_RU.UTF-8", "ruRU"}, Case{"be_BY.UTF-8", "ruRU"},
                          Case{"tr_TR.UTF-8", "trTR"}, Case{"zh_CN.UTF-8", "zhCN"},
                          Case{"zh_TW.UTF-8", "zhTW"}, Case{"zh_HK.UTF-8", "zhTW"},
                          Case{"cs_CZ.UTF-8", "csCZ"}, Case{"ja_JP.UTF-8", "jaJP"},
                          Case{"nl_NL.UTF-8", "enUS"}, Case{"C", "enUS"}}) {
        // Made anew in each pass so that the variables are cleared before LANG is set. The table
        // has to come after that, because it picks its locale when it is constructed.
        LocaleEnvironment environment;
        environment.Set("LANG", c.lang);
        LocalizedStringTable table;
        EXPECT_STREQ(LocaleName(table.currentLocale()), c.locale) << c.lang;
        for (const char* key : {"Checking_Version", "Error", "Err_Connection_Title"}) {
            // The same texts must come out whether the locale was picked from the environment or
            // selected by name.
            EXPECT_EQ(table.lookup(key), TextIn(c.locale, key)) << c.lang << " " << key;
        }
    }
    LocaleEnvironment environment;
    environment.Set("LANG", "de_DE.UTF-8");
    LocalizedStringTable german;
    EXPECT_EQ(german.lookup("Checking_Version"), "Suche nach Updates");
    EXPECT_EQ(german.lookup("ErrorCode"), "Fehlercode: %s");
}

}  // namespace
