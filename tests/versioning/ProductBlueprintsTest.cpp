// The three games' blueprint lists and the second game's newest base folder.
#include "versioning/model/ComponentManager.h"
#include "versioning/products/ProductBlueprints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/versioning/VersioningTestSupport.h"

namespace KvTest {
namespace {

using namespace Version;

size_t Count(uint32_t product) {
    ComponentBlueprints list;
    BlueprintBuilders[product](product, &list);
    return list.size();
}

TEST(ProductBlueprintsTest, BlueprintCounts) {
    FakeRegistry registry;
    EXPECT_EQ(Count(0), 41u);
    EXPECT_EQ(Count(3), 3u);
    // Without a readable install folder: campaigns and locales, no "Mac" blueprint.
    EXPECT_EQ(Count(1), 2u * 15 + 3);

    ComponentBlueprints list;
    BuildAldermoorBlueprints(0, &list);
    EXPECT_EQ(list[0]->Program().ToString(), "Ald");
    EXPECT_EQ(list[0]->LocatorCount(), 2u);
    EXPECT_EQ(list[1]->Component().ToString(), "enUS");
    EXPECT_EQ(list[1]->LocatorCount(), 3u);
    EXPECT_EQ(list[39]->Program().ToString(), "Tool");
    EXPECT_EQ(list[40]->Program().ToString(), "Tvrk");
}

TEST(ProductBlueprintsTest, TheNewestAcceptedBaseFolderWins) {
    TempDir dir;
    FakeRegistry registry;
    registry.Set("Quarrion II Retail", "InstallPath", kRegistryScopeLocalMachine, dir.Path().string());
    for (const char* folder : {"Versions/Base9", "Versions/Base12", "Versions/base3", "Versions/Basement"}) {
        std::filesystem::create_directories(dir.Path() / folder);
        WriteText(dir / (std::string(folder) + "/patch.QR2Archive"), "x");
    }
    WriteText(dir / "Versions/Base20", "a file");
    std::string path;
    ASSERT_TRUE(FindLatestBaseFolder(1, &path, HasPatchArchive, ""));
    EXPECT_EQ(path, "Versions/Base12");
    EXPECT_FALSE(FindLatestBaseFolder(1, &path, HasGameApp, ""));
    EXPECT_EQ(path, "");

    // The test flavour looks under Test/Versions first.
    std::filesystem::create_directories(dir.Path() / "Test/Versions/Base2/QR2.app");
    std::filesystem::create_directories(dir.Path() / "Versions/Base12/QR2.app");
    ASSERT_TRUE(FindLatestBaseGameApp(kQuarrionTestFlavour, &path));
    EXPECT_EQ(path, "Test/Versions/Base2/QR2.app");
    ASSERT_TRUE(FindLatestBaseGameApp(1, &path));
    EXPECT_EQ(path, "Versions/Base12/QR2.app");

    // With the game app present each program code gets its "Mac" blueprint.
    EXPECT_EQ(Count(1), 2u * 16 + 3);
}

// The newest folder is named as it stands on disk, which matters where
// names are compared case by case.
TEST(ProductBlueprintsTest, TheNewestBaseFolderKeepsItsOwnName) {
    struct Case {
        std::vector<const char*> folders;
        const char* expected;
    };
    const Case cases[] = {
        {{"Base007", "Base5"}, "Versions/Base007"},
        {{"base5", "Base3"}, "Versions/base5"},
        {{"BASE12"}, "Versions/BASE12"},
        {{"Base"}, "Versions/Base"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FakeRegistry registry;
        registry.Set("Quarrion II Retail", "InstallPath", kRegistryScopeLocalMachine, dir.Path().string());
        for (const char* folder : c.folders) {
            std::filesystem::create_directories(dir.Path() / "Versions" / folder / "QR2.app");
        }
        std::string path;
        ASSERT_TRUE(FindLatestBaseGameApp(1, &path)) << c.expected;
        EXPECT_EQ(path, std::string(c.expected) + "/QR2.app");
        EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / path)) << path;
    }
}

}  // namespace
}  // namespace KvTest
