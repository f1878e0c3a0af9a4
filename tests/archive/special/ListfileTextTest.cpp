// Listfile texts and the names they give, the line end kept as stored
// listfiles expect it ("\n\n" is one line end), lines split inside a buffer
// of exactly the text's size, and the name list's chunks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/special/ListfileText.h"
#include "archive/special/NameList.h"

namespace {

using Korvanta::Vessa::NameList;

std::vector<std::string> NamesOf(const NameList& list) {
    return {list.Names().begin(), list.Names().end()};
}

struct TextCase {
    const char* m_what;
    std::string m_text;
    std::vector<std::string> m_names;
};

TEST(ListfileTextTest, TextsAndTheirNames) {
    const TextCase cases[] = {
        {"CRLF lines, the last one not ended", "a\r\nb\r\nc", {"a", "b"}},
        {"a second line feed belongs to the first line end", "a\n\nb\n", {"a", "b"}},
        {"carriage returns alone", "a\rb\r", {"a", "b"}},
        {"two carriage returns end two lines", "a\r\rb\r", {"a", "", "b"}},
        {"CR LF LF is one line end and an empty line", "a\r\n\nb\n", {"a", "", "b"}},
        {"line feed then carriage return", "a\n\rb\n", {"a", "", "b"}},
        {"no line end at all", "lonely", {}},
        {"the empty text", "", {}},
        {"a line end alone", "\n", {""}},
        {"names keep their backslashes and spaces", "Data\\My File.txt\r\n", {"Data\\My File.txt"}},
    };
    for (const TextCase& c : cases) {
        NameList list;
        ASSERT_TRUE(ParseListfileText(&list, c.m_text.data(), c.m_text.size())) << c.m_what;
        EXPECT_EQ(NamesOf(list), c.m_names) << c.m_what;
    }
}

// The split must not look at the byte behind a line end that closes the
// buffer: the buffer here ends exactly there (ASan reports any look past it).
TEST(ListfileTextTest, LineEndAtTheBufferEndIsNotReadPast) {
    for (const std::string text : {"a\r", "a\n", "a\r\n", "\r"}) {
        NameList list;
        std::unique_ptr<char[]> buffer(new char[text.size()]);
        std::copy(text.begin(), text.end(), buffer.get());
        ASSERT_TRUE(SplitListfileLines(&list, buffer.get(), text.size()));
        ASSERT_EQ(list.Count(), 1u) << text.size();
        EXPECT_STREQ(list.Names()[0], text == "\r" ? "" : "a");
    }
}

TEST(ListfileTextTest, ParsingReplacesTheNamesAndRefusesTooLongTexts) {
    NameList list;
    ASSERT_TRUE(ParseListfileText(&list, "x\r\ny\r\n", 6));
    ASSERT_TRUE(ParseListfileText(&list, "z\r\n", 3));
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{"z"});
    EXPECT_EQ(list.ChunkCount(), 1u);
    EXPECT_FALSE(ParseListfileText(&list, "z", kMaxListfileSize + 1));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.ChunkCount(), 0u);
}

TEST(NameListTest, NamesShareChunksAndStayWhereTheyAre) {
    NameList list;
    const char* first = NameList::Add(&list, "Data\\first.txt");
    ASSERT_NE(first, nullptr);
    const std::string filler(1000, 'f');
    std::vector<const char*> added;
    for (int i = 0; i < 600; ++i) {  // about 600 KB: three chunks
        added.push_back(NameList::Add(&list, (filler + std::to_string(i)).c_str()));
        ASSERT_NE(added.back(), nullptr);
    }
    EXPECT_EQ(list.ChunkCount(), 3u);
    EXPECT_STREQ(first, "Data\\first.txt");
    for (int i = 0; i < 600; ++i) {
        EXPECT_EQ(added[i], filler + std::to_string(i));
        EXPECT_EQ(list.Names()[i + 1], added[i]);
    }
}

TEST(NameListTest, ANameLongerThanAChunkGetsAChunkOfItsOwn) {
    NameList list;
    ASSERT_NE(NameList::Add(&list, "short"), nullptr);
    for (const size_t length : {Korvanta::Vessa::kNameChunkSize - 1, Korvanta::Vessa::kNameChunkSize,
                                Korvanta::Vessa::kNameChunkSize + 5000}) {
        const std::string longName(length, 'L');
        const char* stored = NameList::Add(&list, longName.c_str());
        ASSERT_NE(stored, nullptr) << length;
        EXPECT_EQ(stored, longName);
    }
    EXPECT_EQ(list.Count(), 4u);
    // Later short names still find room in the first chunk.
    const char* later = NameList::Add(&list, "later");
    ASSERT_NE(later, nullptr);
    EXPECT_STREQ(later, "later");
    EXPECT_EQ(list.ChunkCount(), 4u);
}

}  // namespace
