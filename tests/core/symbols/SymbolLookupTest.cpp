// Lookup of the test program's own functions and of the C library's, with
// demangling, offsets, the closing entry at a segment's end, one file read
// per segment, addresses outside every image, and lookups from many threads.
#include "core/symbols/SymbolLookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/symbols/Demangler.h"
#include "core/symbols/ElfSymbols.h"
#include "platform/LoadedImages.h"

namespace KvSymbolsTest {

// Feeds SymbolicateAddress and LookupSymbol with addresses whose answers are known, chiefly those
// of two functions compiled into the test program, plus small offsets. The expected text depends
// on whether the demangler program can be run, so the same tests hold on a machine without it.
// What a lookup has loaded stays for later ones, so the read counter is compared before and after
// a step and not with a fixed number. The threaded test joins its threads before it stops the
// demangler.
__attribute__((noinline)) int LookupTarget(int value) {
    return value * 11 + 3;
}
// The constants differ from those of LookupTarget, so the two bodies cannot be folded into one
// address that answers to both names.
__attribute__((noinline)) int OtherLookupTarget(int value) {
    return value * 13 + 5;
}

}  // namespace KvSymbolsTest

namespace System_StackCrawl {
namespace {

// True only if the file exists and this process may execute it; the tests then expect readable
// names instead of mangled ones.
bool HaveDemangler() {
    return access(kDemanglerPath, X_OK) == 0;
}

uint64_t AddressOf(int (*function)(int)) {
    return reinterpret_cast<uint64_t>(function);
}

TEST(SymbolLookup, NamesTheProgramsOwnFunctionsWithTheirOffsets) {
    char symbol[1024];
    // Starts at a value the lookup cannot return here, so the later check for 3 proves that the
    // offset was written.
    uint32_t offset = 99;
    SymbolicateAddress(AddressOf(KvSymbolsTest::LookupTarget) + 3, symbol, sizeof(symbol), &offset, nullptr,
                       0, nullptr);
    EXPECT_STREQ(symbol,
                 HaveDemangler() ? "KvSymbolsTest::LookupTarget(int)" : "_ZN13KvSymbolsTest12LookupTargetEi");
    EXPECT_EQ(offset, 3u);

    char text[256];
    // This text form keeps the mangled name even where a demangler exists, and appends the offset
    // in decimal.
    ASSERT_TRUE(LookupSymbol(AddressOf(KvSymbolsTest::LookupTarget) + 3, text, sizeof(text)));
    EXPECT_STREQ(text, "_ZN13KvSymbolsTest12LookupTargetEi + 3");

    // The second entry point answers the same; a short buffer cuts the name.
    char file[64] = "unchanged";
    int32_t line = 7;
    // Twelve bytes leave room for 11 characters and the terminator. The cut comes after
    // demangling, so the 11 characters are taken from the readable name when there is one.
    Korvanta::Debug::SymbolicateAddress(AddressOf(KvSymbolsTest::OtherLookupTarget), symbol, 12, &offset,
                                        file, sizeof(file), &line);
    EXPECT_STREQ(symbol, HaveDemangler() ? "KvSymbolsTe" : "_ZN13KvSymb");
    EXPECT_EQ(offset, 0u);
    EXPECT_STREQ(file, "");  // no file-and-line process runs
    EXPECT_EQ(line, 7);

    // The C library's exported functions come from its dynamic symbols.
    SymbolicateAddress(reinterpret_cast<uint64_t>(&getpid), symbol, sizeof(symbol), &offset, nullptr, 0,
                       nullptr);
    // A substring is enough, because a C library may carry an alias such as __getpid at the same
    // address.
    EXPECT_NE(std::strstr(symbol, "getpid"), nullptr) << symbol;
    EXPECT_EQ(offset, 0u);
}

TEST(SymbolLookup, ReadsASegmentsFileOnlyOnce) {
    char symbol[256];
    SymbolicateAddress(AddressOf(KvSymbolsTest::OtherLookupTarget), symbol, sizeof(symbol), nullptr, nullptr,
                       0, nullptr);
    ASSERT_NE(symbol[0], '\0');
    // The lookup above has already loaded the segment, so this count is the baseline for the six
    // lookups that follow.
    const size_t reads = CountSymbolFileReads();
    for (int i = 0; i < 3; ++i) {
        SymbolicateAddress(AddressOf(KvSymbolsTest::OtherLookupTarget) + 1, symbol, sizeof(symbol), nullptr,
                           nullptr, 0, nullptr);
        SymbolicateAddress(AddressOf(KvSymbolsTest::LookupTarget), symbol, sizeof(symbol), nullptr, nullptr,
                           0, nullptr);
    }
    EXPECT_EQ(CountSymbolFileReads(), reads);

    // The image's header lies below the first symbol of its segment and has
    // no name; asking again reads nothing more.
    Korvanta::Platform::LoadedImage image;
    size_t segment = 0;
    // The segment index is kept because the end of this same segment is probed further down.
    ASSERT_TRUE(
        Korvanta::Platform::FindLoadedImage(AddressOf(KvSymbolsTest::LookupTarget), &image, &segment));
    size_t afterFirst = 0;
    for (int i = 0; i < 2; ++i) {
        uint32_t offset = 5;
        int32_t line = 5;
        SymbolicateAddress(image.m_base, symbol, sizeof(symbol), &offset, nullptr, 0, &line);
        EXPECT_STREQ(symbol, "");
        EXPECT_EQ(offset, 0u);
        // The line is set to 0 here, while the lookup that found a symbol in the first test left
        // its 7 alone.
        EXPECT_EQ(line, 0);
        if (i == 0) {
            afterFirst = CountSymbolFileReads();
            // One more read is allowed because the header may lie in another segment than the
            // code, which then has to be loaded first.
            EXPECT_LE(afterFirst, reads + 1);
        }
    }
    EXPECT_EQ(CountSymbolFileReads(), afterFirst);
    const auto& text = image.m_segments[segment];

    // The segment's last byte finds the closing entry.
    uint32_t offset = 5;
    // m_size counts bytes, so the last address inside is start + size - 1; one higher could belong
    // to another segment.
    SymbolicateAddress(text.m_start + text.m_size - 1, symbol, sizeof(symbol), &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(symbol, "");
    EXPECT_EQ(offset, 0u);
    char lookup[64];
    EXPECT_FALSE(LookupSymbol(text.m_start + text.m_size - 1, lookup, sizeof(lookup)));
}

TEST(SymbolLookup, AddressesOutsideEveryImageHaveNoName) {
    char symbol[64] = "stale";
    uint32_t offset = 42;
    // Address 16 is far below any image. The name buffer is still emptied, so a caller never
    // prints the stale text.
    SymbolicateAddress(16, symbol, sizeof(symbol), &offset, nullptr, 0, nullptr);
    EXPECT_STREQ(symbol, "");
    EXPECT_EQ(offset, 42u);  // untouched when no image holds the address
    std::vector<int> heap(4);
    // A heap address is mapped memory but belongs to no image, so it ends the same way as 16.
    SymbolicateAddress(reinterpret_cast<uint64_t>(heap.data()), symbol, sizeof(symbol), &offset, nullptr, 0,
                       nullptr);
    EXPECT_STREQ(symbol, "");
    // A null buffer with a size and a real buffer of size 0 both stop the call early; a lookup
    // that ran would have set the offset to 0.
    SymbolicateAddress(AddressOf(KvSymbolsTest::LookupTarget), nullptr, 64, &offset, nullptr, 0, nullptr);
    SymbolicateAddress(AddressOf(KvSymbolsTest::LookupTarget), symbol, 0, &offset, nullptr, 0, nullptr);
    EXPECT_EQ(offset, 42u);  // nothing happens without the symbol buffer
}

TEST(SymbolLookup, FindsTheImageAndSegmentOfAnAddress) {
    char path[PATH_MAX], segmentName[16];
    uint64_t start = 0;
    const void* header = FindImageForAddress(AddressOf(KvSymbolsTest::LookupTarget), path, sizeof(path),
                                             segmentName, sizeof(segmentName), &start);
    ASSERT_NE(header, nullptr);
    // The literal is split because E is a hex digit: in one piece the escape would read on as
    // \x7fE.
    EXPECT_EQ(std::memcmp(header,
                          "\x7f"
                          "ELF",
                          4),
              0);
    char program[PATH_MAX] = {};
    // readlink adds no terminator, so one byte is held back and the zeroed array supplies it.
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
    EXPECT_STREQ(path, program);
    EXPECT_EQ(std::strncmp(segmentName, "LOAD", 4), 0);
    EXPECT_LE(start, AddressOf(KvSymbolsTest::LookupTarget));

    // A miss returns null and also clears all three outputs, so nothing of the earlier hit
    // remains.
    EXPECT_EQ(FindImageForAddress(16, path, sizeof(path), segmentName, sizeof(segmentName), &start), nullptr);
    EXPECT_STREQ(path, "");
    EXPECT_STREQ(segmentName, "");
    EXPECT_EQ(start, 0u);
}

TEST(SymbolLookup, ParsesFileAndLineAnswers) {
    // The file buffer below has 8 bytes, so at most 7 characters survive: "src/a.cpp" becomes
    // "src/a.c", and the text after the first '(' becomes "in Prog". A line of 0 is valid, but a
    // missing ')', a missing number or a letter after the digits is refused.
    const struct {
        const char* answer;
        bool ok;
        const char* file;
        int32_t line;
    } cases[] = {
        {"main (in Program) (main.cpp:42)\n", true, "in Prog", 42},  // the first '(' decides
        {"f (src/a.cpp:7)\n", true, "src/a.c", 7},                   // the file is cut to fit
        {"(x.c:0)", true, "x.c", 0},
        {"(x.c:12", false, "", 0},
        {"(x.c:)", false, "", 0},
        {"(x.c:1a)", false, "", 0},
        {"no parenthesis", false, "", 0},
        {"(no colon)", false, "", 0},
    };
    for (const auto& c : cases) {
        char file[8] = "";
        int32_t line = 0;
        EXPECT_EQ(ParseFileAndLine(c.answer, file, sizeof(file), &line), c.ok) << c.answer;
        // For refused answers only the return value is checked; the file and line in those rows
        // are fillers.
        if (c.ok) {
            EXPECT_STREQ(file, c.file) << c.answer;
            EXPECT_EQ(line, c.line) << c.answer;
        }
    }
    EXPECT_FALSE(ParseFileAndLine(nullptr, nullptr, 0, nullptr));
}

TEST(SymbolLookup, ThreadsLookUpTogether) {
    const std::string expected =
        HaveDemangler() ? "KvSymbolsTest::LookupTarget(int)" : "_ZN13KvSymbolsTest12LookupTargetEi";
    std::vector<std::thread> threads;
    // Sized before the threads start, with one slot for each, so they can count without a lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                char symbol[256];
                uint32_t offset = 0;
                SymbolicateAddress(AddressOf(KvSymbolsTest::LookupTarget) + uint64_t(i % 4), symbol,
                                   sizeof(symbol), &offset, nullptr, 0, nullptr);
                // Offsets run through 0 to 3, so a result mixed up between two threads shows as a
                // wrong offset even when the name is right.
                wrong[size_t(t)] += symbol != expected || offset != uint32_t(i % 4);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    StopDemangler();
}

}  // namespace
}  // namespace System_StackCrawl
