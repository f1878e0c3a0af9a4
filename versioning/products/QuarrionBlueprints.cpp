// The second game's blueprints: campaigns, the game app and the locale data
// of its newest patched "Base" folder and of its installed mods, and the
// service archives and bundles, with the test flavour's extra places.
#include <cstdio>
#include <mutex>

#include "core/path/JoinPaths.h"
#include "versioning/products/ProductBlueprints.h"

namespace Version {
namespace {

// Builds the second game's component blueprints, each a program and component code with the places
// in the install folder where its version data may be found. BuildQuarrionBlueprints runs the
// other builders once per program code, then adds the service and tool entries that do not depend
// on the program. Locators for patched data are added ahead of those for the installed files. The
// locators are given the registry key that is current while they are built, so a key suffix has to
// be set before the builders run.
const char* const kCampaigns[] = {"Thune", "Oskeln", "Cindral", "Core"};

// Guards g_keyOverride and the static key in GetQuarrionRegistryKey, which returns a copy made
// while the lock is still held.
std::mutex g_keyLock;
std::string g_keyOverride;

ComponentLocator* InInstall(const std::string& path, ReaderType reader) {
    return new RegistryPathLocator(GetQuarrionRegistryKey(), path, reader);
}

}  // namespace

const std::vector<std::string>& GetQuarrionProgramCodes() {
    static const std::vector<std::string> codes{"Q2", "Q2B"};
    return codes;
}

const std::vector<std::string>& GetQuarrionLocales() {
    static const std::vector<std::string> locales{"enUS", "enGB", "esMX", "ptBR", "esES", "frFR", "deDE",
                                                  "itIT", "jaJP", "plPL", "ruRU", "koKR", "zhCN", "zhTW"};
    return locales;
}

RegistryKey GetQuarrionRegistryKey() {
    std::lock_guard<std::mutex> hold(g_keyLock);
    static RegistryKey key(kRegistryRootLocalMachine, "Quarrion II Retail", "InstallPath");
    // The override is taken up once: afterwards the key's path no longer equals the default, so a
    // suffix set later leaves the key as it is.
    if (!g_keyOverride.empty() && key.KeyPath() == "Quarrion II Retail") {
        key = RegistryKey(kRegistryRootLocalMachine, g_keyOverride, "InstallPath");
    }
    return key;
}

void SetQuarrionRegistryKeySuffix(const char* suffix) {
    std::lock_guard<std::mutex> hold(g_keyLock);
    g_keyOverride = std::string("Quarrion II Retail\\") + (suffix != nullptr ? suffix : "");
    // The default path and its backslash take 19 characters, so at most 60 characters of the
    // suffix survive the cut to 79.
    g_keyOverride.resize(std::min<size_t>(g_keyOverride.size(), 79));
}

ComponentBlueprint* MakeQuarrionCampaignBlueprint(uint32_t flavour, const std::string& program) {
    auto* blueprint = new ComponentBlueprint(program, "1Plr");
    std::string base;
    if (FindLatestBaseFolder(flavour, &base, HasPatchArchive, "")) {
        const std::string archive = base + "/patch.QR2Archive";
        for (const char* campaign : kCampaigns) {
            // A base of "Base5" gives
            // "Base5/patch.QR2Archive#Campaigns/Thune.QR2Campaign/Base.QR2Data", where the part
            // after '#' is the folder inside the archive.
            blueprint->AddLocator(
                InInstall(archive + "#Campaigns/" + campaign + ".QR2Campaign/Base.QR2Data", kReaderArchive));
        }
    }
    // The installed campaigns are added even when a patched base was found, so the blueprint has
    // eight locators with such a base and four without.
    for (const char* campaign : kCampaigns) {
        blueprint->AddLocator(
            InInstall(std::string("Campaigns/") + campaign + ".QR2Campaign/Base.QR2Data", kReaderArchive));
    }
    return blueprint;
}

bool MakeQuarrionBaseAppBlueprint(uint32_t flavour, const std::string& program, ComponentBlueprint** out) {
    *out = nullptr;
    std::string app;
    // Returning before the allocation leaves the out pointer null and nothing for the caller to
    // release.
    if (!FindLatestBaseGameApp(flavour, &app)) {
        return false;
    }
    auto* blueprint = new ComponentBlueprint(program, "Mac");
    blueprint->AddLocatorFront(InInstall(app, kReaderBundleManifest));
    *out = blueprint;
    return true;
}

void AddQuarrionLocaleBlueprints(uint32_t flavour, const std::string& program, ComponentBlueprints* list) {
    for (const std::string& locale : GetQuarrionLocales()) {
        auto* blueprint = new ComponentBlueprint(program, locale);
        const std::string installed = "Mods/Core.QR2Mod/" + locale + ".QR2Data";
        std::string base;
        // The search is repeated for each locale because the locale is the filter's data, so two
        // locales can end up with different base folders.
        if (FindLatestBaseFolder(flavour, &base, HasLocalePatchArchive, locale)) {
            blueprint->AddLocator(
                InInstall(base + "/patch-" + locale + ".QR2Archive#" + installed, kReaderArchive));
        }
        blueprint->AddLocator(InInstall(installed, kReaderArchive));
        list->push_back(blueprint);
    }
}

ComponentBlueprint* MakeServiceArchiveBlueprint(uint32_t flavour) {
    auto* blueprint = new ComponentBlueprint("Tvrk", "base");
    if (flavour == kQuarrionTestFlavour) {
        blueprint->AddLocator(InInstall("Test/Tovrisk/Tovrisk-patch.VSA", kReaderArchive));
    }
    blueprint->AddLocator(InInstall("Tovrisk/Tovrisk-patch.VSA", kReaderArchive));
    blueprint->AddLocator(InInstall("Tovrisk/Tovrisk.VSA", kReaderArchive));
    return blueprint;
}

ComponentBlueprint* MakeServiceBundleBlueprint(uint32_t flavour) {
    auto* blueprint = new ComponentBlueprint("Tvrk", "Mac");
    if (flavour == kQuarrionTestFlavour) {
        // The same bundle is listed twice, once for each reader that can supply its component
        // data.
        blueprint->AddLocator(InInstall("Test/Support/Tovrisk.bundle", kReaderBundleManifestAlt));
        blueprint->AddLocator(InInstall("Test/Support/Tovrisk.bundle", kReaderExecutableSection));
    }
    blueprint->AddLocator(InInstall("Support/Tovrisk.bundle", kReaderBundleManifestAlt));
    blueprint->AddLocator(InInstall("Support/Tovrisk.bundle", kReaderExecutableSection));
    return blueprint;
}

bool LocateQuarrionBaseData(std::string* path) {
    return RegistryPathLocator(GetQuarrionRegistryKey(), "Mods/Core.QR2Mod/Base.QR2Data", kReaderArchive)
        .Locate(path);
}

// Each program appends one campaign blueprint, 14 locale blueprints and, if a base app is found,
// one app blueprint. With two programs and the three shared entries at the end, the list normally
// grows by 33 or 35.
void BuildQuarrionBlueprints(uint32_t productId, ComponentBlueprints* list) {
    const uint32_t flavour = productId;
    for (const std::string& program : GetQuarrionProgramCodes()) {
        list->push_back(MakeQuarrionCampaignBlueprint(flavour, program));
        ComponentBlueprint* app = nullptr;
        if (MakeQuarrionBaseAppBlueprint(flavour, program, &app)) {
            list->push_back(app);
        }
        AddQuarrionLocaleBlueprints(flavour, program, list);
    }
    list->push_back(MakeServiceArchiveBlueprint(flavour));
    list->push_back(MakeServiceBundleBlueprint(flavour));
    list->push_back(new ComponentBlueprint("Tool", "Mac", InInstall("Support/tools.VSA", kReaderArchive),
                                           InInstall("Quarrion II.app", kReaderBundleManifest)));
}

}  // namespace Version
