// The blueprints of the first and third games: their game bundles, locale
// archives, tools and service bundles under the registry's install folder.
#include <cstdio>

#include "versioning/products/ProductBlueprints.h"

namespace Version {
namespace {

// Describes where two games' components can be found, without looking for them here. Each
// blueprint pairs a program and component code with one or more locators, and each locator joins a
// registry key, a relative path and the reader for that kind of file. The build functions append
// to the caller's list and do not clear it.
RegistryKey AldermoorKey() {
    return RegistryKey(kRegistryRootCurrentUser, "Aldermoor", "InstallPath");
}
RegistryKey MorvathKey() {
    return RegistryKey(kRegistryRootCurrentUser, "Morvath III", "InstallPath");
}

// Every built-in locator: the user's value first, then the machine's.
ComponentLocator* InUserThenMachine(const RegistryKey& key, const std::string& path, ReaderType reader) {
    // Nothing here deletes the new locator; each caller passes it straight to a ComponentBlueprint
    // constructor.
    return new RegistryPathLocator(key, kRegistryRootLocalMachine, path, reader);
}

// The locale is passed twice, so a format may hold at most two %s: "Data/%s/patch-%s.VSA" with
// deDE gives "Data/deDE/patch-deDE.VSA". Longer results are cut to 1023 characters.
std::string LocalePath(const char* format, const std::string& locale) {
    char path[1024];
    std::snprintf(path, sizeof path, format, locale.c_str(), locale.c_str());
    return path;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// can be kept.
const std::vector<std::string>& GetAldermoorProgramCodes() {
    static const std::vector<std::string> codes{"Ald", "AldT", "AldB"};
    return codes;
}

const std::vector<std::string>& GetMorvathProgramCodes() {
    static const std::vector<std::string> codes{"M3"};
    return codes;
}

const std::vector<std::string>& GetAldermoorLocales() {
    static const std::vector<std::string> locales{"enUS", "enGB", "esMX", "esES", "frFR", "deDE",
                                                  "ruRU", "ptBR", "ptPT", "koKR", "zhCN", "zhTW"};
    return locales;
}

// Appends 41 blueprints: one game and twelve locale entries for each of three program codes, then
// two shared ones. The product id is not used.
void BuildAldermoorBlueprints(uint32_t, ComponentBlueprints* list) {
    const RegistryKey key = AldermoorKey();
    for (const std::string& program : GetAldermoorProgramCodes()) {
        // Both locators point at the same app and differ only in the reader used on it.
        list->push_back(new ComponentBlueprint(program, "Game",
                                               InUserThenMachine(key, "Aldermoor.app", kReaderBundleManifest),
                                               InUserThenMachine(key, "Aldermoor.app", kReaderGameBundle)));
        // The paths depend on the locale alone, so the same archives are listed under each program
        // code.
        for (const std::string& locale : GetAldermoorLocales()) {
            list->push_back(new ComponentBlueprint(
                program, locale,
                InUserThenMachine(key, LocalePath("Data/%s/patch-%s-2.VSA", locale), kReaderArchive),
                InUserThenMachine(key, LocalePath("Data/%s/patch-%s.VSA", locale), kReaderArchive),
                InUserThenMachine(key, LocalePath("Data/%s/locale-%s.VSA", locale), kReaderArchive)));
        }
    }
    // The tool and Tvrk entries stand outside the loop because they carry their own program codes
    // and are needed once.
    list->push_back(
        new ComponentBlueprint("Tool", "Mac", InUserThenMachine(key, "Data/tools.VSA", kReaderArchive),
                               InUserThenMachine(key, "Aldermoor Launcher.app", kReaderBundleManifest),
                               InUserThenMachine(key, "Launcher.app", kReaderBundleManifest)));
    list->push_back(
        new ComponentBlueprint("Tvrk", "Mac",
                               InUserThenMachine(key, "Aldermoor.app/Contents/Frameworks/Tovrisk.bundle",
                                                 kReaderBundleManifestAlt)));
}

// Appends three blueprints, again without using the product id; this game has no locale entries.
void BuildMorvathBlueprints(uint32_t, ComponentBlueprints* list) {
    const RegistryKey key = MorvathKey();
    for (const std::string& program : GetMorvathProgramCodes()) {
        list->push_back(new ComponentBlueprint(
            program, "Game", InUserThenMachine(key, "Morvath III.app", kReaderBundleManifest)));
    }
    list->push_back(new ComponentBlueprint(
        "Tool", "Mac", InUserThenMachine(key, "Morvath III Launcher.app", kReaderBundleManifest),
        InUserThenMachine(key, "Launcher.app", kReaderBundleManifest)));
    list->push_back(new ComponentBlueprint(
        "Tvrk", "Mac",
        InUserThenMachine(key, "Morvath III.app/Contents/MacOS/tovrisk.bundle", kReaderBundleManifestAlt)));
}

}  // namespace Version
