// FNV against the published test values (including bytes from 0x80 up, which
// must enter unsigned), the seeded, no-case and text forms, the functors
// and StringBucket.
#include "core/hash/FNV.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <unordered_set>

#include "core/hash/StringKeyHash.h"

namespace Korvanta::Hash {
namespace {

// Pins the hash functions to known values, then checks that the other forms agree with them. The
// table feeds the plain and seeded functions, and the later tests reuse its "foobar" values to tie
// the text forms, functors and bucket lookup to the same results. One test changes the process
// locale and puts it back before it ends.
struct Case {
    std::string input;
    uint32_t fnv1_32, fnv1a_32;
    uint64_t fnv1a_64;
};

// The fourth input is built with an explicit length because it contains zero bytes, where a C
// string would end.
const Case kPublished[] = {
    {"", 0x811c9dc5, 0x811c9dc5, 0xcbf29ce484222325},
    {"a", 0x050c5d7e, 0xe40c292c, 0xaf63dc4c8601ec8c},
    {"foobar", 0x31f0b262, 0xbf9cf968, 0x85944171f73967e8},
    {std::string("\xff\x00\x00\x01", 4), 0xb78320a1, 0xc48fb86d, 0x6961196491cc682d},
    {"\x80", 0x050c5d9f, 0x850b939f, 0xaf643d4c8602915f},
};

TEST(FNV, PublishedValues) {
    for (const Case& c : kPublished) {
        const void* p = c.input.data();
        const size_t n = c.input.size();
        EXPECT_EQ(FNV1_32(p, n, kFNV32OffsetBasis), c.fnv1_32) << c.input;
        EXPECT_EQ(FNV1a32(p, n), c.fnv1a_32) << c.input;
        // Seeding with the offset basis has to equal the unseeded form.
        EXPECT_EQ(FNV1a32Seeded(p, n, kFNV32OffsetBasis), c.fnv1a_32) << c.input;
        EXPECT_EQ(FNV1a64(p, n), c.fnv1a_64) << c.input;
        EXPECT_EQ(FNV1a64Seeded(p, n, kFNV64OffsetBasis), c.fnv1a_64) << c.input;
    }
}

TEST(FNV, SeedsAreContinuations) {
    // A seeded hash continues one that stopped after the first part.
    const std::string a = "foo", b = "bar";
    // Hashing "bar" from the hash of "foo" gives the table's value for "foobar", so text can be
    // hashed in pieces.
    EXPECT_EQ(FNV1a32Seeded(b.data(), b.size(), FNV1a32(a.data(), a.size())), 0xbf9cf968u);
    EXPECT_EQ(FNV1a64Seeded(b.data(), b.size(), FNV1a64(a.data(), a.size())), 0x85944171f73967e8ull);
    EXPECT_EQ(FNV1_32(b.data(), b.size(), FNV1_32(a.data(), a.size(), kFNV32OffsetBasis)), 0x31f0b262u);
    // The module registry's variant starts from the prime: "" gives the prime.
    EXPECT_EQ(FNV1a32SeededString("", kFNV32Prime), kFNV32Prime);
    // One step worked by hand: the byte is mixed in by exclusive or, then the state is multiplied
    // by the prime, wrapping at 32 bits.
    EXPECT_EQ(FNV1a32SeededString("a", kFNV32Prime), (kFNV32Prime ^ 'a') * kFNV32Prime);
}

TEST(FNV, TextFormsReadNullAsEmpty) {
    EXPECT_EQ(FNV1a32String("foobar"), 0xbf9cf968u);
    EXPECT_EQ(FNV1a32String(nullptr), kFNV32OffsetBasis);
    // With no bytes to mix in, the seed comes back unchanged.
    EXPECT_EQ(FNV1a32SeededString(nullptr, 77), 77u);
    EXPECT_EQ(FNV1_32String("foobar", kFNV32OffsetBasis), 0x31f0b262u);
    EXPECT_EQ(FNV1_32String(nullptr, 5), 5u);
    EXPECT_EQ(FNV1a64String("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(FNV1a64String(nullptr), kFNV64OffsetBasis);
    EXPECT_EQ(FNV1a64SeededString("bar", FNV1a64String("foo")), 0x85944171f73967e8ull);
    EXPECT_EQ(FNV1a64SeededString(nullptr, 9), 9ull);
}

TEST(FNV, NoCaseFormsFoldAsciiToUpperOnly) {
    EXPECT_EQ(FNV1a32NoCaseString("abc"), FNV1a32NoCaseString("ABC"));
    // The fold goes to upper case, so the result equals the plain hash of "ABC" and not that of
    // "abc".
    EXPECT_EQ(FNV1a32NoCaseString("abc"), FNV1a32("ABC", 3));
    EXPECT_EQ(FNV1a32NoCase("aBc", 3), FNV1a32("ABC", 3));
    EXPECT_EQ(FNV1a64NoCaseString("hello-world"), 0xbb822a5ce965fd8eull);  // FNV-1a 64 of "HELLO-WORLD"
    EXPECT_EQ(FNV1a64NoCase("Hello-World", 11), 0xbb822a5ce965fd8eull);
    EXPECT_EQ(FNV1a32NoCaseString(nullptr), kFNV32OffsetBasis);
    EXPECT_EQ(FNV1a32NoCaseString(""), kFNV32OffsetBasis);
    EXPECT_EQ(FNV1a64NoCaseString(nullptr), kFNV64OffsetBasis);
    EXPECT_EQ(FNV1a64NoCaseString(""), kFNV64OffsetBasis);

    // Bytes outside 'a'-'z' stay as they are, whatever the locale; a byte
    // from 0x80 up enters the 64-bit state as 128-255.
    std::setlocale(LC_ALL, "C.UTF-8");
    // The first four characters are the direct neighbours of the two letter ranges, 0x60 and 0x7B
    // around 'a'-'z' and 0x40 and 0x5B around 'A'-'Z', so an off-by-one in the fold would show.
    const char kept[] = "`{@[\x80\xe9\xff 0-9";
    EXPECT_EQ(FNV1a32NoCaseString(kept), FNV1a32String(kept));
    EXPECT_EQ(FNV1a64NoCaseString(kept), FNV1a64String(kept));
    // This is the table's value for the same byte; sign extension would have changed the upper
    // bits of the state.
    EXPECT_EQ(FNV1a64NoCaseString("\x80"), 0xaf643d4c8602915full);
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
}

TEST(FNV, FunctorsAndBuckets) {
    const char* text = "foobar";
    EXPECT_EQ(StringKeyHash{}(text), 0xbf9cf968u);
    // A key may also be given by its address; the text is hashed, not the pointer.
    EXPECT_EQ(StringKeyHash{}(&text), 0xbf9cf968u);
    EXPECT_EQ(StringKeyHash{}(std::string("foobar")), 0xbf9cf968u);
    EXPECT_EQ(StringKeyHash{}(static_cast<const char*>(nullptr)), kFNV32OffsetBasis);
    const char* nullText = nullptr;
    // Here the address is valid but the text it leads to is null, which hashes like empty text.
    EXPECT_EQ(StringKeyHash{}(&nullText), kFNV32OffsetBasis);
    EXPECT_EQ(StringKeyHashNoCase{}("FooBar"), FNV1a32String("FOOBAR"));
    EXPECT_EQ(StringKeyHashNoCase{}(std::string("FooBar")), FNV1a32String("FOOBAR"));
    EXPECT_EQ(StringKeyHashNoCase{}(&text), FNV1a32String("FOOBAR"));
    const uint32_t key = 0xdeadbeef;
    // Integer keys are their own hash, with no mixing.
    EXPECT_EQ(IntegerKeyHash{}(&key), 0xdeadbeefu);
    EXPECT_EQ(IntegerKeyHash{}(key), 0xdeadbeefu);

    // The 8 is only a minimum, so the expected buckets are computed from the real bucket_count().
    std::unordered_set<std::string, StringKeyHash> set(8);
    set.insert("foobar");
    EXPECT_EQ(StringBucket(set, "foobar"), 0xbf9cf968u % set.bucket_count());
    // StringBucket has to agree with the container's own choice, or a lookup would search the
    // wrong bucket.
    EXPECT_EQ(StringBucket(set, "foobar"), set.bucket("foobar"));
    EXPECT_EQ(StringBucket(set, nullptr), kFNV32OffsetBasis % set.bucket_count());
}

}  // namespace
}  // namespace Korvanta::Hash
