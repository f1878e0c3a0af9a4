// Four-character codes, file versions, records as map keys, and the
// component manager's instance and lookups.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/path/JoinPaths.h"
#include "tests/support/TempDir.h"
#include "tests/versioning/VersioningTestSupport.h"
#include "versioning/Versioning.h"
#include "versioning/model/ComponentManager.h"

namespace KvTest {
namespace {

using namespace Version;

// Checks the small value types that identify a component, then the manager that looks components
// up. Codes, versions and records are compared directly with expected results. The last two tests
// cover the manager, first as a shared instance and then as a local object reading a fake registry
// and a bundle written to a temporary folder. The shared instance outlives a call to GetInstance,
// so the test that uses it destroys it before and after.
TEST(ComponentModelTest, FourCharCodes) {
    EXPECT_EQ(FourCharCode("QR2Archive").ToString(), "QR2A");
    EXPECT_EQ(FourCharCode("").ToString(), "");
    EXPECT_EQ(FourCharCode("").ToInt(), 0u);
    // The first character sits in the top byte and missing ones are zero: 'Q' is 0x51 and '2' is
    // 0x32, giving 0x51320000.
    EXPECT_EQ(FourCharCode("Q2").ToInt(), 0x51320000u);
    EXPECT_TRUE(FourCharCode("Ald") < FourCharCode("AldT"));
    EXPECT_TRUE(FourCharCode("Mac").Equals("Mac"));
    // "Macs" is accepted for "Mac" although it has a fourth character, yet "Ma" and "Macintosh"
    // are refused, so this is no plain prefix test.
    EXPECT_TRUE(FourCharCode("Mac").Equals("Macs"));
    EXPECT_FALSE(FourCharCode("Mac").Equals("Ma"));
    EXPECT_FALSE(FourCharCode("Mac").Equals("Macintosh"));
    EXPECT_TRUE(FourCharCode("enUS") == FourCharCode(std::string("enUS")));
}

TEST(ComponentModelTest, FileVersionsParseAndOrder) {
    struct Case {
        const char* text;
        FileVersion expected;
    };
    // Text after the fourth number is tolerated, but a missing or negative number gives the
    // default, invalid version.
    for (const Case& c :
         {Case{"1.2.3.4", {1, 2, 3, 4}}, Case{"1.2.3.4x", {1, 2, 3, 4}}, Case{"1.2.3", FileVersion()},
          Case{"1.2.3.-4", FileVersion()}, Case{"", FileVersion()}, Case{"a.b.c.d", FileVersion()}}) {
        EXPECT_EQ(FileVersion::FromString(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(FileVersion::FromString(nullptr), FileVersion::Invalid);
    // Fields compare as numbers from the left: 2 against 10 decides here, where a comparison of
    // text would put "10" first.
    EXPECT_EQ(FileVersion(1, 2, 3, 4).Compare(FileVersion(1, 10, 0, 0)), -1);
    EXPECT_TRUE(FileVersion(2, 0, 0, 0) > FileVersion(1, 99, 99, 99));
    EXPECT_EQ(FileVersion().ToString(), "-1.-1.-1.-1");
    EXPECT_FALSE(FileVersion(1, 2, 3, -1).IsValid());
}

TEST(ComponentModelTest, RecordsThatDifferOnlyInPathOrVersionAreOneKey) {
    std::map<ComponentRecord, int> map;
    map[ComponentRecord("Ald", "Game", "/a", "1")] = 1;
    // Path and version take no part in the order, so this finds the first entry and replaces its 1
    // with 2.
    map[ComponentRecord("Ald", "Game", "/b", "2")] = 2;
    map[ComponentRecord("AldT", "Game", "", "")] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->second, 2);
    EXPECT_EQ(JoinPaths("", "KorvantaComponent.xml"), "KorvantaComponent.xml");
    // A leading slash in the second part does not restart the path, as it would with
    // std::filesystem's own operator.
    EXPECT_EQ(JoinPaths("/base", "/tail"), "/base/tail");
}

TEST(ComponentModelTest, TheManagerIsMadeOnceWithTheFirstProductId) {
    ComponentManager::DestroyInstance();
    ComponentManager* first = ComponentManager::GetInstance(0);
    // The 3 has no effect while an instance exists; it counts only after DestroyInstance, which
    // also ends the use of this pointer.
    EXPECT_EQ(ComponentManager::GetInstance(3), first);
    EXPECT_EQ(first->ProductId(), 0u);
    EXPECT_STREQ(first->GetProgramCode(), "Ald");
    EXPECT_EQ(first->BlueprintCount(), 41u);
    ComponentManager::DestroyInstance();
    ComponentManager* third = ComponentManager::GetInstance(3);
    EXPECT_STREQ(third->GetProgramCode(), "M3");
    EXPECT_EQ(third->BlueprintCount(), 3u);
    ComponentManager::DestroyInstance();
}

TEST(ComponentModelTest, FindProgramComponentReadsThroughTheBlueprints) {
    TempDir dir;
    FakeRegistry registry;
    // The user's value is missing: the machine's serves.
    registry.Set("Aldermoor", "InstallPath", kRegistryScopeLocalMachine, dir.Path().string());
    std::filesystem::create_directories(dir.Path() / "Aldermoor.app/Contents/Resources");
    WriteText(dir / "Aldermoor.app/Contents/Resources/KorvantaComponent.xml",
              ComponentXml("AldT", "Game", "123"));

    ComponentManager manager(0);
    std::unique_ptr<ComponentRecord> record;
    ASSERT_TRUE(manager.FindProgramComponent("AldT", "Game", &record));
    EXPECT_EQ(record->m_version, "123");
    EXPECT_EQ(record->m_path, dir / "Aldermoor.app");
    // A failed lookup clears the caller's pointer, so the record found above is gone afterwards.
    EXPECT_FALSE(manager.FindProgramComponent("Ald", "Game", &record));
    EXPECT_EQ(record, nullptr);
    EXPECT_TRUE(manager.ComponentExists("AldT", "Game"));
    std::vector<ComponentRecord> all;
    ASSERT_TRUE(manager.FindAllComponents(&all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].m_program.ToString(), "AldT");
}

}  // namespace
}  // namespace KvTest
