// Backslashes in paths: separators in the names the system writes itself
// (archive-style relative names), ordinary characters in the names the disk
// really holds, whether a path reaches the system through the file API or
// is joined first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

namespace fs = std::filesystem;

// A folder named "odd\b" holding a file named "x\y.txt", beside a plain folder.
class BackslashNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path() / "odd\\b");
        fs::create_directories(m_dir.Path() / "plain");
        std::ofstream(m_dir.Path() / "odd\\b" / "x\\y.txt") << "xy";
    }

    std::string Base() const { return m_dir.Path().string(); }

    static std::string Converted(std::string path) {
        File::ConvertBackslashes(path.data());
        return path;
    }

    KvTest::TempDir m_dir;
};

TEST_F(BackslashNamesTest, APartIsKeptWholeOnlyWhenItNamesAnExistingEntry) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string b = Base();
    const std::vector<Case> cases = {
        // Names that exist as written.
        {b + "/odd\\b", b + "/odd\\b"},
        {b + "/odd\\b/", b + "/odd\\b/"},
        {b + "/odd\\b/x\\y.txt", b + "/odd\\b/x\\y.txt"},
        {b + "/odd\\b/missing.txt", b + "/odd\\b/missing.txt"},
        // Archive-style names below an existing folder, and mixed.
        {b + "/plain\\sub\\name", b + "/plain/sub/name"},
        {b + "/Tovrisk\\Setup", b + "/Tovrisk/Setup"},
        {b + "/odd\\b/Agent.app\\Contents\\MacOS", b + "/odd\\b/Agent.app/Contents/MacOS"},
        {b + "/odd\\b/x\\y.txt\\more", b + "/odd\\b/x/y.txt/more"},
        // A part is taken whole or not at all.
        {b + "/odd\\b\\Setup", b + "/odd/b/Setup"},
        {b + "\\odd\\b", b + "/odd/b"},
        {"\\abs\\p", "/abs/p"},
        // Relative names read from the working folder, where none of these is.
        {"Tovrisk\\Setup", "Tovrisk/Setup"},
        {"a\\b/c\\d", "a/b/c/d"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Converted(c.in), c.out) << c.in;
    }
    File::ConvertBackslashes(nullptr);
}

TEST_F(BackslashNamesTest, TheFileApiReachesEntriesNamedWithBackslashes) {
    const std::string odd = Base() + "/odd\\b";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open((odd + "/x\\y.txt").c_str(), File::kOpenRead | File::kOpenShare | File::kOpenExisting, &handle));
    File::Close(handle);
    EXPECT_EQ(File::GetPathType(odd.c_str()), File::kPathDirectory);

    ASSERT_TRUE(File::CreateDirectory((odd + "/Tovrisk\\Setup").c_str(), true, false));
    EXPECT_TRUE(fs::is_directory(m_dir.Path() / "odd\\b" / "Tovrisk" / "Setup"));
    ASSERT_TRUE(File::Open((odd + "/Tovrisk/new.txt").c_str(), File::kOpenCreate | File::kOpenShare | File::kOpenWrite | File::kOpenRead, &handle));
    File::Close(handle);
    EXPECT_TRUE(fs::is_regular_file(m_dir.Path() / "odd\\b" / "Tovrisk" / "new.txt"));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "odd"));

    char absolute[1024];
    ASSERT_TRUE(File::GetAbsolutePath((odd + "/./Tovrisk/../x\\y.txt").c_str(), absolute, sizeof absolute, false));
    EXPECT_EQ(std::string(absolute), odd + "/x\\y.txt");

    std::vector<std::string> listed;
    ASSERT_TRUE(File::ProcessDirFast(
        odd.c_str(), &listed,
        [](const File::DirEntry* entry) {
            static_cast<std::vector<std::string>*>(entry->m_context)
                ->push_back(std::string(entry->m_directory) + "|" + entry->m_name);
            return true;
        },
        true));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{odd + "|Tovrisk", odd + "|x\\y.txt"}));
}

TEST_F(BackslashNamesTest, JoiningKeepsExistingNamesOfAnAbsolutePath) {
    struct Case {
        std::string base;
        std::string tail;
        std::string out;
    };
    const std::string b = Base();
    const std::vector<Case> cases = {
        {b + "/odd\\b", "Korvanta Installer.DEBUG", b + "/odd\\b/Korvanta Installer.DEBUG"},
        {b + "/odd\\b", "Agent.app\\Contents", b + "/odd\\b/Agent.app/Contents"},
        {b + "/odd\\b/", "/x\\y.txt", b + "/odd\\b/x\\y.txt"},
        {b + "/plain", "Tovrisk\\Setup", b + "/plain/Tovrisk/Setup"},
        // Relative names keep the style of their first separator.
        {"odd\\b", "Setup", "odd\\b\\Setup"},
        {"Tovrisk/Setup", "a\\b", "Tovrisk/Setup/a/b"},
    };
    for (const Case& c : cases) {
        char joined[1024];
        Path::Join(joined, sizeof joined, c.base.c_str(), c.tail.c_str());
        EXPECT_EQ(std::string(joined), c.out) << c.base << " + " << c.tail;
    }
}

}  // namespace
