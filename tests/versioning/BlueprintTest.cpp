// Locators and blueprints: registry keys with their alternate roots, process
// and fixed paths, which locators a blueprint takes, and the order a
// blueprint tries them in.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/CoreTesting.h"
#include "core/prefs/Registry.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempDir.h"
#include "tests/versioning/VersioningTestSupport.h"
#include "versioning/blueprints/ComponentBlueprint.h"

namespace KvTest {
namespace {

using namespace Version;

// Checks how an installed component is found, from a stored path up to a matching record. Registry
// keys give a folder, locators turn a key, a process or a fixed path into a file path, and a
// blueprint walks its locators until one yields a record of the wanted program and component. The
// tests go up in that order, first with a fake registry, then with the preferences registry and
// bundles in temporary folders. Tests that change process-wide settings put them back.
TEST(BlueprintTest, RegistryKeysAndTheirRoots) {
    FakeRegistry registry;
    registry.Set("Game\\Sub", "InstallPath", kRegistryScopeLocalMachine, "/machine");
    const RegistryKey key(kRegistryRootCurrentUser, "Game/Sub", "InstallPath");
    EXPECT_EQ(key.KeyPath(), "Game\\Sub");
    const RegistryKey copy(key);
    EXPECT_EQ(copy.KeyPath(), "Game\\Sub");

    std::string path = "left over";
    EXPECT_FALSE(key.ReadPath(&path));
    EXPECT_EQ(path, "");
    EXPECT_TRUE(RegistryKey(kRegistryRootLocalMachine, "Game/Sub", "InstallPath").ReadPath(&path));
    EXPECT_EQ(path, "/machine");
    EXPECT_FALSE(RegistryKey(3, "Game/Sub", "InstallPath").ReadPath(&path));
    EXPECT_FALSE(RegistryKey(1, "", "InstallPath").IsValid());

    // Alternate root 6 looks only at the own key; 2 falls back to the machine's value.
    EXPECT_FALSE(RegistryPathLocator(key, "x.app", kReaderBundleManifest).Locate(&path));
    ASSERT_TRUE(
        RegistryPathLocator(key, kRegistryRootLocalMachine, "x.app", kReaderBundleManifest).Locate(&path));
    EXPECT_EQ(path, "/machine/x.app");
    EXPECT_FALSE(RegistryPathLocator(RegistryKey(3, "Game/Sub", "InstallPath"), "x", 4).Locate(&path));
}

TEST(BlueprintTest, InstallFoldersComeFromThePreferencesRegistrysAliasPaths) {
    TempDir root;
    Korvanta::Platform::SetFolderRootForTesting(root.Path().c_str());
    Korvanta::Registry::ResetForTesting();
    // The guard also runs when an ASSERT leaves the test early. Being declared after root, it is
    // destroyed first, so the folder override is withdrawn before the folder is removed.
    struct Restore {
        ~Restore() {
            Korvanta::Registry::ResetForTesting();
            Korvanta::Platform::SetFolderRootForTesting(nullptr);
        }
    } restore;
    std::filesystem::create_directories(root.Path() / "Games/Aldermoor");
    ASSERT_TRUE(Korvanta::Registry::SetAliasPath("Aldermoor", "InstallPath",
                                                 Korvanta::Registry::kLocalMachine,
                                                 (root.Path() / "Games/Aldermoor").c_str()));
    std::string path;
    // The alias was set for the local machine, so the current user's key alone finds nothing; the
    // locator below reaches it through its alternate root.
    EXPECT_FALSE(RegistryKey(kRegistryRootCurrentUser, "Aldermoor", "InstallPath").ReadPath(&path));
    ASSERT_TRUE(RegistryPathLocator(RegistryKey(kRegistryRootCurrentUser, "Aldermoor", "InstallPath"),
                                    kRegistryRootLocalMachine, "Aldermoor.app", kReaderBundleManifest)
                    .Locate(&path));
    // Aldermoor.app is never created: the locator joins folder and file name without asking that
    // the bundle exists.
    EXPECT_EQ(path, (root.Path() / "Games/Aldermoor/Aldermoor.app").string());
}

// A process path needs a matching file and clears the old text when there is none, while a fixed
// path is handed back as given. The base locator finds nothing.
TEST(BlueprintTest, ProcessAndFixedPaths) {
    std::string path = "left over";
    EXPECT_FALSE(ProcessPathLocator("no such file here.app", kReaderBundleManifest).Locate(&path));
    EXPECT_EQ(path, "");
    EXPECT_TRUE(AbsolutePathLocator("/fixed/path", kReaderArchive).Locate(&path));
    EXPECT_EQ(path, "/fixed/path");
    EXPECT_FALSE(ComponentLocator().Locate(&path));
}

TEST(BlueprintTest, BlueprintsTakeOnlyValidLocators) {
    auto* invalid = new AbsolutePathLocator("/x", kReaderInvalid);
    // A valid locator passes to the blueprint, which is why the one for "/y" is not deleted here.
    // The refused one leaves the count at 1.
    ComponentBlueprint blueprint("Ald", "Game", invalid, new AbsolutePathLocator("/y", kReaderArchive));
    EXPECT_EQ(blueprint.LocatorCount(), 1u);
    delete invalid;  // not taken: it stays with the caller

    ComponentBlueprint empty("Ald", "Game");
    std::unique_ptr<ComponentRecord> record;
    EXPECT_FALSE(empty.FindComponent(&record));

    ComponentBlueprint copy(blueprint);
    EXPECT_EQ(copy.LocatorCount(), 1u);
    // Differing addresses show that a copy has locators of its own, so both blueprints can be
    // destroyed. Assigning the empty one then drops the copy's locator.
    EXPECT_NE(&copy.LocatorAt(0), &blueprint.LocatorAt(0));
    copy = empty;
    EXPECT_EQ(copy.LocatorCount(), 0u);
}

TEST(BlueprintTest, ALocatorWhoseRecordsDoNotMatchHandsOverToTheNext) {
    TempDir dir;
    for (const char* bundle : {"first.app", "second.app"}) {
        std::filesystem::create_directories(dir.Path() / bundle / "Contents/Resources");
    }
    // Both manifests name the program Ald, but this one is for Tool. The versions 1 and 2 tell
    // which manifest the result came from.
    WriteText(dir / "first.app/Contents/Resources/KorvantaComponent.xml", ComponentXml("Ald", "Tool", "1"));
    WriteText(dir / "second.app/Contents/Resources/KorvantaComponent.xml", ComponentXml("Ald", "Game", "2"));
    ComponentBlueprint blueprint("Ald", "Game",
                                 new AbsolutePathLocator(dir / "missing.app", kReaderBundleManifest),
                                 new AbsolutePathLocator(dir / "first.app", kReaderBundleManifest),
                                 new AbsolutePathLocator(dir / "second.app", kReaderBundleManifest));
    // Offered for the front of the list: reader number 7 may neither produce a match nor end the
    // search.
    blueprint.AddLocatorFront(new AbsolutePathLocator(dir / "first.app", 7));
    std::unique_ptr<ComponentRecord> record;
    // The search has to pass missing.app, which does not exist, and first.app, whose record is for
    // another component, before second.app matches.
    ASSERT_TRUE(blueprint.FindComponent(&record));
    EXPECT_EQ(record->m_version, "2");
    // The record's path is the bundle itself, not the XML file inside it.
    EXPECT_EQ(record->m_path, dir / "second.app");
}

}  // namespace
}  // namespace KvTest
