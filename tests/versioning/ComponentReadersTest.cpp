// The component XML parser and the readers of bundles, archives and
// component files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/error/ErrorState.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"
#include "tests/versioning/VersioningTestSupport.h"
#include "versioning/blueprints/ComponentLocator.h"
#include "versioning/readers/ComponentReaders.h"

namespace KvTest {
namespace {

using namespace Version;

std::vector<ComponentRecord> Parse(const std::string& xml, bool* ok = nullptr) {
    std::vector<ComponentRecord> records;
    const bool parsed = ParseComponentManifest(&records, "/located", xml.data(), xml.size());
    if (ok != nullptr) {
        *ok = parsed;
    }
    return records;
}

TEST(ComponentReadersTest, ComponentXml) {
    const auto two = Parse(
        "<list><component><product>Ald</product><name>Game</name><version>1.0</version></component>"
        "<component><product>QR2</product><name>enUSxx</name></component></list>");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].m_program.ToString(), "Ald");
    EXPECT_EQ(two[0].m_version, "1.0");
    EXPECT_EQ(two[1].m_program.ToString(), "Q2");
    EXPECT_EQ(two[1].m_component.ToString(), "enUS");
    EXPECT_EQ(two[1].m_version, "");
    EXPECT_EQ(two[1].m_path, "/located");

    EXPECT_EQ(Parse(ComponentXml("QR2X", "Game", "1"))[0].m_program.ToString(), "QR2X");
    // A text that comes in several chunks is kept whole.
    EXPECT_EQ(Parse(ComponentXml("Ald", "Game", "1.2\n3"))[0].m_version, "1.2\n3");
    EXPECT_EQ(Parse(ComponentXml("Ald", "Game", "a&amp;b"))[0].m_version, "a&b");

    bool ok = true;
    const auto broken = Parse("<l><component><product>Ald</product></component><component>", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(broken.size(), 1u);
    Parse("", &ok);
    EXPECT_FALSE(ok);
}

// Each character reference reaches the parser as a chunk of its own, so a
// long text of them is many chunks; gathering it must not copy the text
// again at every chunk, or this takes an hour instead of moments.
TEST(ComponentReadersTest, AVersionOfManyChunksIsKeptWhole) {
    constexpr size_t kLength = 10000000;
    std::string references;
    references.reserve(kLength * 5);
    for (size_t i = 0; i < kLength; ++i) {
        references += i % 2 == 0 ? "&#49;" : "&#50;";
    }
    std::string expected;
    for (size_t i = 0; i < kLength; ++i) {
        expected += i % 2 == 0 ? '1' : '2';
    }
    const auto records = Parse(ComponentXml("Ald", "Game", references));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].m_version, expected);
    // Text on both sides of a child element: what follows the child is kept.
    EXPECT_EQ(Parse(ComponentXml("Ald", "Game", "1<b>x</b>2"))[0].m_version, "2");
    EXPECT_EQ(Parse(ComponentXml("Ald", "Game", "1<b/>"))[0].m_version, "1");
}

TEST(ComponentReadersTest, BundleManifests) {
    TempDir dir;
    const std::filesystem::path resources = dir.Path() / "B.app/Contents/Resources";
    std::filesystem::create_directories(resources);
    std::vector<ComponentRecord> records;
    EXPECT_FALSE(ReadBundleManifestComponents(dir / "B.app", &records));
    WriteText((resources / "KorvantaComponent.xml").string(), "");
    EXPECT_FALSE(ReadBundleManifestComponents(dir / "B.app", &records));
    WriteText((resources / "KorvantaComponent.xml").string(), ComponentXml("Tool", "Mac", "5"));
    ASSERT_TRUE(ReadBundleManifestComponents(dir / "B.app", &records));
    EXPECT_EQ(records.at(0).m_path, dir / "B.app");
    // 4 GiB or more is refused before anything is read (a sparse file).
    ASSERT_EQ(truncate((resources / "KorvantaComponent.xml").c_str(), 0x100000000LL), 0);
    EXPECT_FALSE(ReadBundleManifestComponents(dir / "B.app", &records));
}

TEST(ComponentReadersTest, ArchivesByRootAndInnerFolder) {
    TempDir dir;
    ArchiveFixtureWriter writer;
    const std::string root = ComponentXml("Tvrk", "base", "7");
    const std::string inner = ComponentXml("Q2", "1Plr", "8");
    writer.AddFile("KorvantaComponent.xml", std::vector<uint8_t>(root.begin(), root.end()));
    writer.AddFile("Campaigns\\Core.QR2Campaign\\Base.QR2Data\\KorvantaComponent.xml",
                   std::vector<uint8_t>(inner.begin(), inner.end()));
    writer.WriteFile(dir / "a.VSA");

    std::vector<ComponentRecord> records;
    ASSERT_TRUE(ReadArchiveComponents(dir / "a.VSA", &records));
    EXPECT_EQ(records.at(0).m_version, "7");
    const std::string located = dir / "a.VSA#Campaigns/Core.QR2Campaign/Base.QR2Data";
    ASSERT_TRUE(ReadArchiveComponents(located, &records));
    EXPECT_EQ(records.at(0).m_version, "8");
    EXPECT_EQ(records.at(0).m_path, located);

    // Failures inside the archive library leave no error behind.
    EXPECT_FALSE(ReadArchiveComponents(dir / "a.VSA#Nothing", &records));
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
    EXPECT_FALSE(ReadArchiveComponents(dir / "missing.VSA", &records));
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
    EXPECT_FALSE(ReadArchiveComponents("", &records));

    std::string archive;
    std::string innerPath;
    EXPECT_TRUE(SplitArchivePath("a#b#c", &archive, &innerPath));
    EXPECT_EQ(archive, "a");
    EXPECT_EQ(innerPath, "b#c");
}

TEST(ComponentReadersTest, ComponentFilesAndStubs) {
    TempDir dir;
    const std::string xml = ComponentXml("Ald", "Game", "3");
    std::string file(4, '\0');
    file[0] = 12;  // the XML starts at byte 12
    file += "padding!" + xml;
    WriteText(dir / "c.bin", file);
    std::vector<ComponentRecord> records;
    ASSERT_TRUE(ReadManifestFileComponents(dir / "c.bin", &records));
    EXPECT_EQ(records.at(0).m_version, "3");
    WriteText(dir / "short.bin", "ab");
    EXPECT_FALSE(ReadManifestFileComponents(dir / "short.bin", &records));
    file[1] = 0x10;  // a start past the end
    WriteText(dir / "far.bin", file);
    EXPECT_FALSE(ReadManifestFileComponents(dir / "far.bin", &records));

    records.emplace_back();
    EXPECT_FALSE(ReadComponentsOfType(dir / "c.bin", 2, &records));
    EXPECT_TRUE(records.empty());
    records.emplace_back();
    EXPECT_FALSE(ReadComponentsOfType(dir / "c.bin", 5, &records));
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace KvTest
