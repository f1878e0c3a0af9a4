// Path text: separators and their style, names and extensions, joins and
// splits, the contained join, and the inline-or-heap path copy.
#include "core/path/Path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/path/PathBuffer.h"

using namespace Korvanta;

namespace {

struct JoinCase {
    const char* base;
    const char* tail;
    const char* joined;
};

// The first separator in the base sets the style of the whole result, so "c:\x/y" turns to
// backslashes throughout, and a base without one gets slashes. Separators at the start of the tail
// are dropped. An empty base gives the tail alone, while an empty tail still leaves a separator at
// the end.
TEST(PathTextTest, JoinKeepsTheBaseStyle) {
    const JoinCase cases[] = {
        {"dir\\sub", "/file/name", "dir\\sub\\file\\name"},
        {"", "/a", "a"},
        {nullptr, "\\\\a", "a"},
        {"a/", "b", "a/b"},
        {"a\\", "b", "a\\b"},
        {"a", "", "a/"},
        {"a", nullptr, "a/"},
        {"/x/y", "b\\c", "/x/y/b/c"},
        {"c:\\x/y", "z", "c:\\x\\y\\z"},
    };
    for (const JoinCase& c : cases) {
        char out[64];
        Path::Join(out, sizeof(out), c.base, c.tail);
        EXPECT_STREQ(out, c.joined) << (c.base ? c.base : "(null)") << " + " << (c.tail ? c.tail : "(null)");
    }
}

TEST(PathTextTest, JoinIntoTheBaseBufferAndCutToSize) {
    char buffer[16] = "dir\\sub";
    // Output and base are the same memory, so the base must not be overwritten before it has been
    // read.
    Path::Join(buffer, sizeof(buffer), buffer, "x/y");
    EXPECT_STREQ(buffer, "dir\\sub\\x\\y");

    // The full result would be "abc/defghij". Eight bytes hold seven characters and the null,
    // which leaves "abc/def".
    char small[8];
    Path::Join(small, sizeof(small), "abc", "defghij");
    EXPECT_STREQ(small, "abc/def");
    Path::Join(small, 0, "abc", "d");  // writes nothing
    Path::Join(nullptr, 8, "abc", "d");
}

// A separator of 0 means the style of the path itself. The size is what the function is told,
// which may be less than the real buffer.
struct TrailingCase {
    const char* path;
    char separator;
    size_t size;
    const char* result;
};

// "abc" with size 4 fills the buffer with its null, so c makes way for the separator: "ab/". A
// separator already at the end is not doubled, but is changed if another style is asked for, as
// "a/b\" becomes "a/b/".
TEST(PathTextTest, AddTrailingSeparator) {
    const TrailingCase cases[] = {
        {"a\\b", 0, 16, "a\\b\\"}, {"a/b\\", '/', 16, "a/b/"}, {"", 0, 16, "/"},
        {"a/b/", 0, 16, "a/b/"},   {"abc", 0, 4, "ab/"},  // full buffer: the last character gives way
        {"ab", 0, 4, "ab/"},                              // exactly fits
        {"abc", '\\', 2, "\\"},                           // size 2 keeps one character
        {"abc", 0, 1, "abc"},                             // size < 2: nothing
    };
    for (const TrailingCase& c : cases) {
        // The real buffer has 16 bytes in every case, so a small size can be tried while the full
        // path is still there to be cut.
        char buffer[16] = {};
        std::snprintf(buffer, sizeof(buffer), "%s", c.path);
        Path::AddTrailingSeparator(buffer, c.size, c.separator);
        EXPECT_STREQ(buffer, c.result) << c.path << " size " << c.size;
    }
    Path::AddTrailingSeparator(nullptr, 16, 0);

    char path[8] = "a/b\\";
    Path::RemoveTrailingSeparator(path);
    EXPECT_STREQ(path, "a/b");
    // The second call finds no separator at the end and must change nothing.
    Path::RemoveTrailingSeparator(path);
    EXPECT_STREQ(path, "a/b");
}

TEST(PathTextTest, NamesExtensionsAndSeparators) {
    EXPECT_STREQ(Path::FindExtension("a.tar.gz"), ".gz");
    EXPECT_STREQ(Path::GetExtension("a.tar.gz"), "gz");
    // The second argument is the number of characters to skip from the dot. By default the dot
    // itself is skipped, 0 keeps it, and a number past the end gives an empty string.
    EXPECT_STREQ(Path::GetExtension("a.tar.gz", 0), ".gz");
    EXPECT_STREQ(Path::GetExtension("a.gz", 10), "");
    // The dot belongs to the folder, so the name has no extension. The result is then the path's
    // own terminator at offset 10, not null and not a separate empty string.
    const char* dotted = "dir.x/name";
    EXPECT_EQ(Path::GetExtension(dotted), dotted + 10);
    EXPECT_EQ(Path::FindExtension(dotted), dotted + 10);
    EXPECT_STREQ(Path::GetExtension(nullptr), "");

    EXPECT_STREQ(Path::GetFileName("a\\b/c.txt"), "c.txt");
    EXPECT_STREQ(Path::GetFileName("name"), "name");
    EXPECT_STREQ(Path::GetFileName("dir/"), "");
    // The cast picks the const overload, since a bare nullptr would not say which is meant.
    EXPECT_STREQ(Path::GetFileName(static_cast<const char*>(nullptr)), "");

    EXPECT_EQ(Path::GetSeparatorStyle("a\\b/c"), '\\');
    EXPECT_EQ(Path::GetSeparatorStyle("abc"), '/');
    EXPECT_EQ(Path::GetSeparatorStyle(nullptr), '/');
    const char* text = "ab/cd\\ef";
    EXPECT_EQ(Path::FindFirstSeparator(text, Path::kNoLimit), text + 2);
    EXPECT_EQ(Path::FindLastSeparator(text, Path::kNoLimit), text + 5);
    // The limit counts characters from the start. With 5 the search covers offsets 0 to 4 and
    // misses the backslash at 5; with 2 it ends just before the slash.
    EXPECT_EQ(Path::FindLastSeparator(text, 5), text + 2);
    EXPECT_EQ(Path::FindFirstSeparator(text, 2), nullptr);
    EXPECT_EQ(Path::FindFirstSeparator(static_cast<const char*>(nullptr), 10), nullptr);

    // The check is meant for single names in which a backslash may stand, but a slash may not, as
    // the list below shows.
    EXPECT_FALSE(Path::HasInvalidCharacter("a\\b"));
    EXPECT_TRUE(Path::HasInvalidCharacter("a:b"));
    for (const char* bad : {"*", "/", ">", "<", "|", "?", "\""}) {
        EXPECT_TRUE(Path::HasInvalidCharacter(bad)) << bad;
    }
    EXPECT_FALSE(Path::HasInvalidCharacter(nullptr));
}

TEST(PathTextTest, SeparatorRewritingCopies) {
    // Room for seven characters and the null, so the ten letters below are cut to "abcdefg".
    char out[8];
    EXPECT_STREQ(Path::ToForwardSlashes("a\\b\\c", out, sizeof(out)), "a/b/c");
    EXPECT_STREQ(Path::ToBackslashes("a/b/c", out, sizeof(out)), "a\\b\\c");
    EXPECT_STREQ(Path::ToForwardSlashes("abcdefghij", out, sizeof(out)), "abcdefg");
    EXPECT_STREQ(Path::ToForwardSlashes(nullptr, out, sizeof(out)), "");

    char same[16] = "x\\y/z\\w";
    // Source and destination may be the same. The first separator is a backslash, so the one slash
    // is changed to match, and the destination is returned.
    EXPECT_EQ(Path::NormalizeSeparators(same, same, sizeof(same)), same);
    EXPECT_STREQ(same, "x\\y\\z\\w");
    // Null comes back only when there is nowhere to write. A size of 1 still has room for the null
    // and gives an empty string, and so does a null source.
    EXPECT_EQ(Path::NormalizeSeparators("a/b", nullptr, 4), nullptr);
    EXPECT_EQ(Path::NormalizeSeparators("a/b", out, 0), nullptr);
    EXPECT_STREQ(Path::NormalizeSeparators("a/b", out, 1), "");
    EXPECT_STREQ(Path::NormalizeSeparators(nullptr, out, 8), "");
}

struct SplitCase {
    const char* path;
    const char* directory;
    const char* name;
};

// The cut is after the last separator of either style, and the directory keeps that separator, so
// the two parts put together give the path again.
TEST(PathTextTest, Split) {
    const SplitCase cases[] = {
        {"name", "", "name"}, {"/x/y/", "/x/y/", ""}, {"a\\b/c", "a\\b/", "c"},
        {"/f", "/", "f"},     {nullptr, "", ""},
    };
    for (const SplitCase& c : cases) {
        // Filled beforehand so that a part left unwritten would show up as "junk" where an empty
        // string is expected.
        char directory[16] = "junk";
        char name[16] = "junk";
        Path::Split(c.path, directory, sizeof(directory), name, sizeof(name));
        EXPECT_STREQ(directory, c.directory);
        EXPECT_STREQ(name, c.name);
    }
    char directory[4];
    // The directory part "abcdef/" is cut to three characters and the null. A caller that does not
    // want the name passes null and 0.
    Path::Split("abcdef/gh", directory, sizeof(directory), nullptr, 0);
    EXPECT_STREQ(directory, "abc");
}

// A name is refused if it starts with a separator or has a part that is empty or exactly "..".
// Both separators count as part boundaries, and parts such as "..." or "..a" are ordinary names.
TEST(PathTextTest, ContainedJoinRefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char* name;
        bool contained;
    };
    const Case cases[] = {
        {"file", true},  {"a/b\\c", true}, {"a/.../b", true}, {"..a", true},           {"/etc/passwd", false},
        {"\\x", false},  {"..", false},    {"a/../b", false}, {"a\\..\\..\\b", false}, {"a/..", false},
        {"a//b", false}, {"a/", false},    {"", false},       {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path::IsContainedName(c.name), c.contained) << (c.name ? c.name : "(null)");
        // Junk beforehand proves that a refusal empties the output, so a caller that ignores the
        // result does not go on with an old path.
        char out[64] = "junk";
        EXPECT_EQ(Path::JoinContained(out, sizeof(out), "/base", c.name), c.contained);
        if (!c.contained) {
            EXPECT_STREQ(out, "");
        }
    }
    // "/base/abcde" has 11 characters and just fits with its null. One more letter needs 13 bytes,
    // and that join is refused where Path::Join would cut it.
    char out[12];
    EXPECT_TRUE(Path::JoinContained(out, sizeof(out), "/base/", "abcde"));
    EXPECT_STREQ(out, "/base/abcde");
    EXPECT_FALSE(Path::JoinContained(out, sizeof(out), "/base", "abcdef"));  // would be cut
    EXPECT_STREQ(out, "");
    // An empty base adds no separator, so the 11 letters fit exactly.
    EXPECT_TRUE(Path::JoinContained(out, sizeof(out), "", "abcdefghijk"));
}

TEST(PathTextTest, BufferKeepsShortPathsInlineAndLongOnesOnTheHeap) {
    Path::Buffer buffer;
    EXPECT_STREQ(buffer.Chars(), "");
    EXPECT_EQ(buffer.LengthWithTerminator(), 1u);

    EXPECT_TRUE(buffer.Assign("/short/path"));
    EXPECT_STREQ(buffer.Chars(), "/short/path");
    EXPECT_EQ(buffer.LengthWithTerminator(), 12u);

    std::string exact(299, 'x');  // 300 with the terminator still fits inline
    // With its null this needs 301 bytes, one more than the inline storage holds, so it is the
    // shortest path that goes to the heap.
    std::string longer(300, 'y');
    EXPECT_TRUE(buffer.Assign(exact.c_str()));
    EXPECT_EQ(buffer.Chars(), exact);
    EXPECT_TRUE(buffer.Assign(longer.c_str()));
    EXPECT_EQ(buffer.Chars(), longer);
    EXPECT_EQ(buffer.LengthWithTerminator(), 301u);
    // Assigning from its own heap copy.
    EXPECT_TRUE(buffer.Assign(buffer.Chars() + 290));
    // The source lay inside the copy being replaced, so it has to be read before that memory is
    // given up. Of the 300 characters, those from offset 290 on remain: 10.
    EXPECT_EQ(std::string(buffer.Chars()), std::string(10, 'y'));
    // Null is taken as an empty path and counts as success.
    EXPECT_TRUE(buffer.Assign(nullptr));
    EXPECT_STREQ(buffer.Chars(), "");
}

}  // namespace
