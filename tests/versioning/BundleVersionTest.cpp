// Bundle versions from Info.plist: the maker's key first, the standard one
// second, the formatting calls' buffer limits, and the game-bundle reader.
#include "versioning/bundle/BundleVersion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/versioning/VersioningTestSupport.h"

namespace KvTest {
namespace {

using namespace Version;

// Runs the bundle version functions against small bundles written to disk. Bundle wraps a piece of
// dictionary XML in a complete Info.plist and returns the bundle's path, which the tests pass to
// the readers and formatters. Each test has a fresh fixture and so an empty folder, removed
// afterwards.
class BundleVersionTest : public ::testing::Test {
protected:
    std::string Bundle(const std::string& name, const std::string& dictionary) {
        const std::filesystem::path bundle = m_dir.Path() / name;
        std::filesystem::create_directories(bundle / "Contents");
        WriteText((bundle / "Contents/Info.plist").string(),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                      dictionary + "</dict>\n</plist>\n");
        return bundle.string();
    }
    TempDir m_dir;
};

TEST_F(BundleVersionTest, TheMakersKeyThenTheStandardOne) {
    struct Case {
        const char* dictionary;
        bool ok;
        std::array<int32_t, 4> numbers;
    };
    // Four numbers in the maker's key settle the version, and the standard key's 9 is ignored.
    // With three, the standard 7 replaces just the first number, giving 7, 2, 3, 0. Numbers not
    // given become zero, and a key inside a nested dictionary does not count.
    const Case cases[] = {
        {"<key>KorvantaFileVersion</key><string>1.2.3.4</string><key>CFBundleVersion</key><string>9</string>",
         true,
         {1, 2, 3, 4}},
        {"<key>KorvantaFileVersion</key><string>1.2.3</string><key>CFBundleVersion</key><string>7</string>",
         true,
         {7, 2, 3, 0}},
        {"<key>CFBundleVersion</key><string>2.1</string>", true, {2, 1, 0, 0}},
        {"<key>CFBundleName</key><string>x</string>", false, {0, 0, 0, 0}},
        {"<key>Nested</key><dict><key>CFBundleVersion</key><string>5</string></dict>", false, {0, 0, 0, 0}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string bundle = Bundle("b" + std::to_string(index++) + ".app", c.dictionary);
        // The -5 marks show whether the output was written: the failing cases expect zeros, so a
        // failed read must clear all four numbers.
        int32_t numbers[4] = {-5, -5, -5, -5};
        EXPECT_EQ(ReadBundleFileVersion(bundle.c_str(), numbers), c.ok) << c.dictionary;
        EXPECT_EQ(std::vector<int32_t>(numbers, numbers + 4),
                  std::vector<int32_t>(c.numbers.begin(), c.numbers.end()))
            << c.dictionary;
    }
    int32_t numbers[4];
    EXPECT_FALSE(ReadBundleFileVersion((m_dir / "none.app").c_str(), numbers));
    FileVersion unset;
    EXPECT_FALSE(GetBundleVersion((m_dir / "none.app").c_str(), unset));
    EXPECT_FALSE(unset.IsValid());
}

TEST_F(BundleVersionTest, FormattingAndTheGameBundleReader) {
    const std::string bundle = Bundle("g.app", "<key>KorvantaFileVersion</key><string>3.0.1.12345</string>");
    char buffer[64];
    // The text needs 12 bytes with its terminator, yet a size of 23 is refused: the limit is not
    // this text's own length. FormatBundleVersion accepts one byte less.
    EXPECT_FALSE(FormatBundleFileVersion(bundle.c_str(), buffer, 23));
    EXPECT_TRUE(FormatBundleFileVersion(bundle.c_str(), buffer, 24));
    EXPECT_STREQ(buffer, "3.0.1.12345");
    EXPECT_FALSE(FormatBundleVersion(bundle.c_str(), buffer, 22));
    ASSERT_TRUE(FormatBundleVersion(bundle.c_str(), buffer, 23));
    EXPECT_STREQ(buffer, "3.0.1.12345");
    // Here the text decides: five digits and the terminator need exactly 6 bytes.
    ASSERT_TRUE(FormatBundleBuildNumber(bundle.c_str(), buffer, 6));
    EXPECT_STREQ(buffer, "12345");
    EXPECT_FALSE(FormatBundleBuildNumber(bundle.c_str(), buffer, 5));

    std::vector<ComponentRecord> records;
    ASSERT_TRUE(ReadGameBundleComponents(bundle, &records));
    EXPECT_EQ(records.at(0).m_program.ToString(), "Ald");
    EXPECT_EQ(records.at(0).m_component.ToString(), "Game");
    // The record's version is the fourth number alone, not the dotted text.
    EXPECT_EQ(records.at(0).m_version, "12345");
    const std::string test = Bundle("t.app", "<key>KorvantaFileVersion</key><string>0.1.1.77</string>");
    ASSERT_TRUE(ReadGameBundleComponents(test, &records));
    EXPECT_EQ(records.at(0).m_program.ToString(), "AldT");
}

}  // namespace
}  // namespace KvTest
