// The preferences registry against files under a redirected folder root:
// the escaped form, round trips through the files, lookups without regard
// to case, names that are refused, entries that cannot be read, and files
// that are planted or half-written.
#include "core/CoreTesting.h"
#include "core/prefs/Registry.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Korvanta;

namespace {

// Binary mode keeps every byte as stored, so the comparisons below see the exact file. A file that
// cannot be opened reads as an empty string and not as an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parent folders are made first, as an output stream creates the file but no folders. An
// existing file is replaced whole. The stream is a temporary that closes at the end of its
// statement, so the text is written out before a later line reads the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every folder below a temporary root, and a registry that starts empty and
// is emptied again afterwards.
class PreferencesTest : public ::testing::Test {
protected:
    // The root is redirected before the registry is reset, so whatever the registry touches from
    // then on lies under the temporary folder.
    PreferencesTest() {
        Platform::SetFolderRootForTesting(m_root.Path().c_str());
        Registry::ResetForTesting();
    }
    // Undoes the constructor in reverse order: the registry is emptied while the temporary root is
    // still in force, and the root is cleared before m_root, whose path it was given, is
    // destroyed.
    ~PreferencesTest() override {
        Registry::ResetForTesting();
        Platform::SetFolderRootForTesting(nullptr);
    }

    // The file depends on the key and the flags, so the fixed name "v" stands for any value:
    // FileOf("Foo", ...) is also the file that holds Foo\Bar\Count. The full name is not needed
    // and is dropped.
    std::string FileOf(const char* key, uint32_t flags) {
        std::string fullName, path;
        EXPECT_TRUE(Registry::MakePaths(key, "v", flags, &fullName, &path));
        return path;
    }

    // "<missing>" keeps a value that is not there apart from one that is stored empty, which gives
    // "". If a lookup succeeded without filling the buffer, "unset" would show up in the
    // comparison.
    std::string GetString(const char* key, const char* name, uint32_t flags = Registry::kCurrentUser) {
        char buffer[256] = "unset";
        return Registry::GetString(key, name, flags, buffer, sizeof(buffer)) ? buffer : "<missing>";
    }

    KvTest::TempDir m_root;
};

// The length is passed along with the bytes, so zero bytes inside the string are escaped like the
// others. The result includes the newline that ends the line.
std::string Escaped(const std::string& bytes) {
    std::string out;
    Registry::WriteEscaped(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out);
    return out;
}

// Returns the bytes as a string so that they compare directly with the input of Escaped. The count
// stored in consumed includes the newline if the text has one.
std::string Unescaped(const std::string& text, size_t* consumed = nullptr) {
    std::vector<uint8_t> bytes;
    size_t used = Registry::ReadEscaped(text.data(), text.size(), &bytes);
    if (consumed)
        *consumed = used;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PreferencesEscaping, BytesAndTheirLinesBothWays) {
    struct Case {
        // Cases with zero bytes give their length, as a string built from a plain literal would
        // end at the first zero.
        std::string bytes;
        // A percent sign opens a run of hex pairs and another closes it, while two in a row
        // outside a run mean the sign itself. One plain byte between two that need escaping stays
        // in the run: 00 'A' 00 becomes %004100%. Two plain bytes end it, so 00 'A' 'B' becomes
        // %00%AB. Inside a run a percent sign is written as 25, as in %004125%.
        std::string line;
    } cases[] = {
        {"a%b", "a%%b\n"},
        {std::string("A\nB"), "A%0A%B\n"},
        {std::string("\0A\0", 3), "%004100%\n"},
        {"", "\n"},
        {"%", "%%\n"},
        {std::string("\0", 1), "%00%\n"},
        {std::string("\0AB", 3), "%00%AB\n"},
        {std::string("\0A%", 3), "%004125%\n"},
        {std::string("\0AB%", 4), "%00%AB%%\n"},
        {"\xFF\x7F", "%FF%\x7F\n"},
        {"plain text, with blanks!", "plain text, with blanks!\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.bytes), c.line);
        EXPECT_EQ(Unescaped(c.line), c.bytes) << c.line;
    }
    // Input that the writer would not produce but the reader must still take. Lower-case digits
    // count, so %4a% is 'J'. Digits that are not hex count as zero, so %zz% gives one zero byte. A
    // single digit at the end of the text is the high half of its byte, so %4 gives 0x40.
    struct Read {
        std::string line;
        std::string bytes;
        // Reading stops after the first newline: in "%4a%rest\nnext" the run takes 4 characters,
        // "rest" 4 and the newline 1, which makes 9 and leaves "next" for the following read.
        size_t consumed;
    } reads[] = {
        {"x%%y", "x%y", 4},
        {"%41%", "A", 4},
        {"%4a%rest\nnext", "Jrest", 9},
        {"%zz%", std::string("\0", 1), 4},
        {"%4", std::string("\x40", 1), 2},
    };
    for (const Read& r : reads) {
        size_t consumed = 0;
        EXPECT_EQ(Unescaped(r.line, &consumed), r.bytes) << r.line;
        EXPECT_EQ(consumed, r.consumed) << r.line;
    }
}

TEST_F(PreferencesTest, ValuesRoundTripThroughTheirFiles) {
    // Mixes plain bytes with a zero, a percent sign, a newline and 0xFF, so that the whole array
    // has to be stored as a single run of hex pairs.
    const uint8_t binary[10] = {0, 1, 2, '%', '\n', 'A', 0xFF, 7, 8, 9};
    ASSERT_TRUE(Registry::SetNumber("Foo\\Bar", "Count", Registry::kCurrentUser, -42));
    ASSERT_TRUE(Registry::SetString("Foo\\Baz", "Text", Registry::kCurrentUser, "50% off\nsecond line"));
    ASSERT_TRUE(Registry::SetBinary("Foo", "Blob", Registry::kCurrentUser, binary, sizeof(binary)));
    ASSERT_TRUE(Registry::SetString("Games\\Realm", "InstallPath", Registry::kLocalMachine, "/opt/Realm"));
    ASSERT_TRUE(Registry::SetString("Service", "Name", Registry::kTovrisk, "svc"));
    // The files are read directly below, past the registry, so the values have to be written out
    // first.
    Registry::Flush();

    // Both keys below Foo share one file, named after the top-level key.
    std::string foo = FileOf("Foo", Registry::kCurrentUser);
    EXPECT_EQ(std::filesystem::path(foo).filename(), "com.korvanta.Foo.prefs");
    // In the cache's order; 'A' between two bytes that are not plain stays in the run.
    EXPECT_EQ(ReadFile(foo),
              "#Current User\\Foo\\Bar\\Count\n-42\n"
              "$Current User\\Foo\\Baz\\Text\n50%% off%0A%second line\n"
              "@Current User\\Foo\\Blob\n%000102250A41FF070809%\n");
    EXPECT_NE(FileOf("Games", Registry::kLocalMachine).find("/Shared/Korvanta/com.korvanta.Games.prefs"),
              std::string::npos);
    EXPECT_NE(FileOf("Service", Registry::kTovrisk).find("/Shared/Tovrisk/"), std::string::npos);

    int32_t number = 0;
    // Key and name are given in another case than they were stored in and must still find the
    // value.
    EXPECT_TRUE(Registry::GetNumber("foo\\BAR", "count", Registry::kCurrentUser, &number));
    EXPECT_EQ(number, -42);
    EXPECT_EQ(GetString("FOO\\baz", "TEXT"), "50% off\nsecond line");
    EXPECT_EQ(GetString("Games\\Realm", "InstallPath", Registry::kLocalMachine), "/opt/Realm");
    // The same key and name under another root is a different value, so the one set for the local
    // machine does not show here.
    EXPECT_EQ(GetString("Games\\Realm", "InstallPath", Registry::kCurrentUser), "<missing>");
    EXPECT_EQ(GetString("Service", "Name", Registry::kTovrisk), "svc");
    // The wrong type is no answer.
    EXPECT_FALSE(Registry::GetNumber("Foo\\Baz", "Text", Registry::kCurrentUser, &number));

    uint8_t small[4] = {};
    uint32_t length = 0;
    // A buffer that is too small is filled as far as it goes and the call still succeeds: 4 of the
    // 10 bytes are copied and the length is 4. Without a buffer, as in the next call, the length
    // is that of the whole value, 10.
    EXPECT_TRUE(Registry::GetBinary("Foo", "Blob", Registry::kCurrentUser, small, sizeof(small), &length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(memcmp(small, binary, 4), 0);
    EXPECT_TRUE(Registry::GetBinary("Foo", "Blob", Registry::kCurrentUser, nullptr, 0, &length));
    EXPECT_EQ(length, 10u);
    // Four bytes hold three characters and the terminator, so "50% off..." is cut to "50%", and
    // the call succeeds.
    char cut[4] = "";
    EXPECT_TRUE(Registry::GetString("Foo\\Baz", "Text", Registry::kCurrentUser, cut, sizeof(cut)));
    EXPECT_STREQ(cut, "50%");

    // The shared roots' folders are writable by their owner only.
    struct stat info {};
    ASSERT_EQ(
        stat(std::filesystem::path(FileOf("Games", Registry::kLocalMachine)).parent_path().c_str(), &info),
        0);
    // 022 are the write bits of the group and of others. Below, 0777 masks off the file type,
    // which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 022, 0u);
    ASSERT_EQ(stat(foo.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_TRUE(Registry::GetCorruptFiles().empty());
}

// An entry's name takes one line, so a name with a line break could start an entry of its own, as
// "v\n#injected" would. The top-level key becomes part of a file name, so keys starting with dots
// or holding slashes are refused too.
TEST_F(PreferencesTest, NamesThatCouldBreakTheFileOrLeaveItsFolderAreRefused) {
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {{"", "v"},      {"Foo", ""},           {"Foo\nBar", "v"}, {"Foo", "v\n#injected"},
                 {"Foo", "v\r"}, {"../../etc\\x", "v"}, {"..", "v"},       {".\\x", "v"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(Registry::SetString(c.key, c.name, Registry::kCurrentUser, "x"))
            << c.key << "/" << c.name;
        // Reading under the same name must fail as well, which shows that the refused value was
        // not kept in memory either.
        EXPECT_EQ(GetString(c.key, c.name), "<missing>");
    }
    // The name alone is as long as the limit for the full name, so with "Current User\Foo\" before
    // it, 17 characters more, it is over.
    std::string longName(Registry::kMaxFullNameLength, 'n');
    EXPECT_FALSE(Registry::SetNumber("Foo", longName.c_str(), Registry::kCurrentUser, 1));
    EXPECT_FALSE(Registry::DeleteKey("", Registry::kCurrentUser));
    Registry::Flush();
    // Folders may exist even though nothing was stored, so a root that is not empty still passes
    // as long as there is no file for Foo.
    EXPECT_TRUE(std::filesystem::is_empty(m_root.Path()) ||
                !std::filesystem::exists(std::filesystem::path(FileOf("Foo", Registry::kCurrentUser))));
}

TEST_F(PreferencesTest, DeletingEveryValueOfAFileRemovesIt) {
    ASSERT_TRUE(Registry::SetNumber("Foo\\A", "one", Registry::kCurrentUser, 1));
    ASSERT_TRUE(Registry::SetNumber("Foo\\B", "two", Registry::kCurrentUser, 2));
    ASSERT_TRUE(Registry::SetNumber("Keep", "three", Registry::kCurrentUser, 3));
    // Writes the file out once, so that its absence at the end means it was removed and not that
    // it was never made.
    Registry::Flush();
    std::string foo = FileOf("Foo", Registry::kCurrentUser);
    ASSERT_TRUE(std::filesystem::exists(foo));

    int32_t number = 0;
    ASSERT_TRUE(Registry::GetNumber("Foo\\A", "one", Registry::kCurrentUser, &number));
    // One value goes by its name, in another case than stored, and the other with its whole key.
    // Only both together leave Foo's file without entries; Keep has a file of its own and must
    // survive.
    EXPECT_TRUE(Registry::DeleteValue("foo\\a", "ONE", Registry::kCurrentUser));
    EXPECT_TRUE(Registry::DeleteKey("Foo\\B", Registry::kCurrentUser));
    Registry::Flush();
    EXPECT_FALSE(std::filesystem::exists(foo));
    EXPECT_TRUE(Registry::GetNumber("Keep", "three", Registry::kCurrentUser, &number));
    EXPECT_EQ(number, 3);
}

TEST_F(PreferencesTest, EntriesThatCannotBeReadAreDroppedAndTheFileRewritten) {
    std::string foo = FileOf("Foo", Registry::kCurrentUser);
    // Blank lines, a duplicate name whose value line looks like an entry, an
    // over-long name, a name of another file, a stray line, a bad number and
    // a name without its value line at the end.
    const std::string text =
        "\n"
        "$Current User\\Foo\\a\none\n"
        "\n\n"
        "$Current User\\Foo\\a\n$Current User\\Foo\\injected\n"
        "$Current User\\Foo\\" +
        std::string(20000, 'x') +
        "\n$Current User\\Foo\\long\n"
        "$Local Machine\\Foo\\other\nelsewhere\n"
        "!stray\n"
        "#Current User\\Foo\\n\n12abc\n"
        "#Current User\\Foo\\good\n7\n"
        "\n"
        "#Current User\\Foo\\cut";
    // The file is in place before the first lookup below Foo, and the registry started empty, so
    // what is found comes from this text.
    WriteFile(foo, text);
    // The first of two entries with the same name wins. The second is dropped together with its
    // value line, which is why "injected", standing on that line, must not become an entry.
    EXPECT_EQ(GetString("Foo", "a"), "one");
    int32_t number = 0;
    EXPECT_TRUE(Registry::GetNumber("Foo", "good", Registry::kCurrentUser, &number));
    EXPECT_EQ(number, 7);
    // "12abc" is no number as a whole and is not read as 12, and "cut" ends the file before its
    // value.
    for (const char* name : {"n", "cut"})
        EXPECT_FALSE(Registry::GetNumber("Foo", name, Registry::kCurrentUser, &number)) << name;
    // "long" stands on the value line of the name with 20000 characters and goes with it. "other"
    // belongs to the local machine, whose values are kept in another file, so it is not accepted
    // from this one.
    for (const char* name : {"injected", "long", "other"})
        EXPECT_EQ(GetString("Foo", name), "<missing>") << name;

    // What is set is stored, beside what could be read.
    ASSERT_TRUE(Registry::SetNumber("Foo", "n", Registry::kCurrentUser, 12));
    ASSERT_TRUE(Registry::SetString("Foo", "new", Registry::kCurrentUser, "value"));
    Registry::Flush();
    // The rewritten file holds the two entries that could be read and the two just set, and none
    // of the dropped lines.
    EXPECT_EQ(ReadFile(foo),
              "$Current User\\Foo\\a\none\n"
              "#Current User\\Foo\\good\n7\n"
              "#Current User\\Foo\\n\n12\n"
              "$Current User\\Foo\\new\nvalue\n");
    EXPECT_TRUE(Registry::GetNumber("Foo", "n", Registry::kCurrentUser, &number));
    EXPECT_EQ(number, 12);
    // Dropping entries does not make a file corrupt; that list is for files that cannot be read at
    // all, as with the link in the next test.
    EXPECT_TRUE(Registry::GetCorruptFiles().empty());

    // A blank line alone is no fault: the file reads back whole.
    std::string bar = FileOf("Bar", Registry::kCurrentUser);
    // A blank line between entries is skipped, but one straight after a name is that entry's
    // value. So w is stored as an empty string, and the last blank line is the spare one.
    WriteFile(bar, "#Current User\\Bar\\v\n1\n\n$Current User\\Bar\\w\n\n\n");
    EXPECT_TRUE(Registry::GetNumber("Bar", "v", Registry::kCurrentUser, &number));
    EXPECT_EQ(number, 1);
    EXPECT_EQ(GetString("Bar", "w"), "");
    EXPECT_TRUE(Registry::GetCorruptFiles().empty());
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsReportedAndLeftInPlace) {
    // A link planted in the file's place is neither read nor overwritten.
    std::string bar = FileOf("Bar", Registry::kCurrentUser);
    std::string target = m_root / "target";
    // The target holds a valid entry for v, so if the link were followed, the lookup below would
    // succeed with 1.
    WriteFile(target, "#Current User\\Bar\\v\n1\n");
    std::filesystem::create_directories(std::filesystem::path(bar).parent_path());
    ASSERT_EQ(symlink(target.c_str(), bar.c_str()), 0);
    int32_t number = 0;
    EXPECT_FALSE(Registry::GetNumber("Bar", "v", Registry::kCurrentUser, &number));
    // Setting the value still succeeds although its file is unusable. The flush then has to leave
    // the link and its target alone, so the target keeps 1 and not 2.
    ASSERT_TRUE(Registry::SetNumber("Bar", "v", Registry::kCurrentUser, 2));
    EXPECT_EQ(Registry::GetCorruptFiles(), std::vector<std::string>{bar});
    Registry::Flush();
    EXPECT_TRUE(std::filesystem::is_symlink(bar));
    EXPECT_EQ(ReadFile(target), "#Current User\\Bar\\v\n1\n");
}

TEST_F(PreferencesTest, AWriteKilledMidwayLeavesTheOldFile) {
    ASSERT_TRUE(Registry::SetString("Foo", "v", Registry::kCurrentUser, "old"));
    Registry::Flush();
    std::string foo = FileOf("Foo", Registry::kCurrentUser);
    std::string before = ReadFile(foo);

    // The child works on its own copy of the registry, so its new value cannot reach the parent's
    // memory; the file is all they share.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry::SetString("Foo", "v", Registry::kCurrentUser, "new");
        // Ends the child at the moment before the new file would replace the old one. Status 3
        // proves that this point was reached, while 0 would mean that the flush ran through. _exit
        // skips the exit handlers and buffered output copied from the parent, and keeps the child
        // from going on with the remaining tests.
        Registry::SetBeforeReplaceHookForTesting([] { _exit(3); });
        Registry::Flush();
        _exit(0);
    }
    int status = 0;
    // The child has to be over before its file is compared.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadFile(foo), before);
    EXPECT_EQ(GetString("Foo", "v"), "old");
}

TEST_F(PreferencesTest, AStoredPathFollowsItsTargetThroughARename) {
    std::string folder = m_root / "Games";
    WriteFile(folder + "/Realm/realm.bin", "x");
    ASSERT_TRUE(Registry::SetAliasPath("Games\\Realm", "InstallPath", Registry::kLocalMachine,
                                       (folder + "/Realm").c_str()));
    Registry::Flush();
    char path[1024];
    ASSERT_TRUE(
        Registry::GetAliasPath("Games\\Realm", "InstallPath", Registry::kLocalMachine, path, sizeof(path)));
    // The path comes back resolved, so it is compared with the canonical form, which also holds if
    // the temporary folder is reached through a link.
    EXPECT_EQ(std::string(path), std::filesystem::canonical(folder + "/Realm").string());

    // The value is not set again after the rename, so the lookup must recognize the folder by more
    // than its old path.
    std::filesystem::rename(folder + "/Realm", folder + "/Realm Renamed");
    ASSERT_TRUE(
        Registry::GetAliasPath("Games\\Realm", "InstallPath", Registry::kLocalMachine, path, sizeof(path)));
    EXPECT_EQ(std::string(path), std::filesystem::canonical(folder + "/Realm Renamed").string());

    std::filesystem::remove_all(folder + "/Realm Renamed");
    EXPECT_FALSE(
        Registry::GetAliasPath("Games\\Realm", "InstallPath", Registry::kLocalMachine, path, sizeof(path)));
    // A target that does not exist cannot be stored in the first place.
    EXPECT_FALSE(Registry::SetAliasPath("Games\\Realm", "Missing", Registry::kLocalMachine,
                                        (folder + "/none").c_str()));
    // Bytes that are no alias record resolve to nothing.
    ASSERT_TRUE(Registry::SetBinary("Games\\Realm", "Junk", Registry::kLocalMachine, "KVAL", 4));
    EXPECT_FALSE(Registry::GetAliasPath("Games\\Realm", "Junk", Registry::kLocalMachine, path, sizeof(path)));
}
