// Compress: stored results, the winner's type and checksum flag, ties, the
// in-place forms, refused method lists, and round trips of every pass
// through Decompress over sizes from 0 to 70,000.
#include "archive/compression/ArcComp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error/ErrorState.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::DataKind;
using ArcCompTest::MakeData;
using Passes = std::vector<CompressionPass>;

// Runs Compress with the output apart from, on top of, or overlapping the input, and compares the
// outcomes by value. The three Compress helpers return a Result whose bytes are cut to the
// reported length, or emptied on failure, and Expand takes such bytes back through Decompress.
// CompressApart serves as the reference for the other two layouts and for the size a single pass
// reaches. Throughout, a stored size equal to the input's means the raw bytes were kept, while a
// shorter result begins with the type byte of the pass that won.
struct Result {
    bool m_ok;
    Bytes m_stored;
    // The helpers preset this to 0xEE, so reading 0 or 1 here shows that Compress really wrote it.
    uint8_t m_checksumFlag;
};

// The output has one byte more than the input, so its pointer is valid even for empty data. length
// goes in as the capacity and comes back as the stored size.
Result CompressApart(const Bytes& data, const Passes& passes) {
    Bytes out(data.size() + 1, 0xEE);
    uint32_t length = uint32_t(out.size());
    uint8_t flag = 0xEE;
    const bool ok = Compress(out.data(), &length, &flag, data.data(), uint32_t(data.size()),
                             uint32_t(passes.size()), passes.data());
    out.resize(ok ? length : 0);
    return {ok, out, flag};
}

// Here the capacity is exactly the input length, and the input is overwritten by whatever is
// stored.
Result CompressInPlace(const Bytes& data, const Passes& passes) {
    Bytes buffer = data;
    uint32_t length = uint32_t(buffer.size());
    uint8_t flag = 0xEE;
    const bool ok = Compress(buffer.data(), &length, &flag, buffer.data(), uint32_t(buffer.size()),
                             uint32_t(passes.size()), passes.data());
    buffer.resize(ok ? length : 0);
    return {ok, buffer, flag};
}

// out begins inside in, as a caller shifting data within one buffer would.
Result CompressOverlapping(const Bytes& data, const Passes& passes, size_t shift) {
    // The input sits shift bytes after the start of the output, so with a shift of 1 output byte 1
    // is the same memory as input byte 0.
    Bytes buffer(data.size() + shift);
    std::copy(data.begin(), data.end(), buffer.begin() + shift);
    uint32_t length = uint32_t(data.size());
    uint8_t flag = 0xEE;
    const bool ok = Compress(buffer.data(), &length, &flag, buffer.data() + shift, uint32_t(data.size()),
                             uint32_t(passes.size()), passes.data());
    buffer.resize(ok ? length : 0);
    return {ok, buffer, flag};
}

// A failed Decompress yields no bytes, which cannot match the non-empty data that callers compare
// with. A short decode shows too, because the result is cut to the reported length.
Bytes Expand(const Bytes& stored, size_t expected) {
    Bytes out(expected, 0xEE);
    uint32_t length = uint32_t(expected);
    if (!Decompress(out.data(), &length, stored.data(), uint32_t(stored.size()))) {
        return {};
    }
    out.resize(length);
    return out;
}

// 0x22 and 0x30 are the zero-run type 0x20 combined with 0x02 and 0x10. 0x12 is a method of its
// own, LZMA, and not 0x10 with 0x02. The three 0x02 entries differ only in their option.
const Passes kEveryPass = {{0x20, 0}, {0x02, 0}, {0x02, 1}, {0x02, 2}, {0x08, 0},
                           {0x10, 0}, {0x12, 0}, {0x22, 0}, {0x30, 0}};

TEST(Compress, StoredWhenNothingWins) {
    const Bytes random = MakeData(DataKind::Random, 3000);
    const Bytes text = MakeData(DataKind::Text, 3000);
    // In each case the raw bytes are the smallest outcome. For one byte, a type byte alone would
    // already be as long as the data.
    const struct {
        const char* m_name;
        Bytes m_data;
        Passes m_passes;
    } cases[] = {
        {"no passes", text, {}},
        {"no method shrinks random data", random, kEveryPass},
        {"implode never wins", text, {{0x08, 0}}},
        {"empty input", {}, kEveryPass},
        {"one byte", Bytes{0}, kEveryPass},
    };
    for (const auto& c : cases) {
        const Result result = CompressApart(c.m_data, c.m_passes);
        ASSERT_TRUE(result.m_ok) << c.m_name;
        EXPECT_EQ(result.m_stored, c.m_data) << c.m_name;
        // Raw results must set the flag to 1, including those where no pass was given or the input
        // was empty.
        EXPECT_EQ(result.m_checksumFlag, 1) << c.m_name;
        // When nothing wins in place, the buffer must end up holding the original input, whatever
        // the passes tried in between.
        const Result inPlace = CompressInPlace(c.m_data, c.m_passes);
        EXPECT_EQ(inPlace.m_stored, c.m_data) << c.m_name;
    }
}

TEST(Compress, ZeroRunNeedsMoreThanFiveBytes) {
    for (size_t length = 1; length <= 5; ++length) {
        const Bytes zeros(length, 0);
        EXPECT_EQ(CompressApart(zeros, {{0x20, 0}}).m_stored, zeros) << length;
    }
    // Encoded, six zeros would take a type byte, four length bytes and one run byte. That is six
    // bytes again, so nothing is saved and the raw form stays.
    EXPECT_EQ(CompressApart(Bytes(6, 0), {{0x20, 0}}).m_stored, Bytes(6, 0));
    // Seven zeros are the first win, at six bytes. The length is stored high byte first, and the
    // run byte is the count less 3: 7 gives 0x04, and 64 below gives 0x3D.
    EXPECT_EQ(CompressApart(Bytes(7, 0), {{0x20, 0}}).m_stored, ArcCompTest::Hex({0x20, 0, 0, 0, 7, 0x04}));
    EXPECT_EQ(CompressApart(Bytes(64, 0), {{0x20, 0}}).m_stored,
              ArcCompTest::Hex({0x20, 0, 0, 0, 0x40, 0x3D}));
}

TEST(Compress, WinnerTypeAndChecksumFlag) {
    // Sparse data has both long zero runs and a small set of other values, so every type in the
    // list can shrink it.
    const Bytes data = MakeData(DataKind::Sparse, 20000);
    const struct {
        uint8_t m_type;
        // The flag is 1 for the types containing 0x20 and 0 for the others.
        uint8_t m_flag;
    } cases[] = {{0x02, 0}, {0x10, 0}, {0x12, 0}, {0x20, 1}, {0x22, 1}, {0x30, 1}};
    for (const auto& c : cases) {
        const Result result = CompressApart(data, {{c.m_type, 0}});
        ASSERT_TRUE(result.m_ok);
        // This must hold before the first byte is read as a type, because a raw result has no type
        // byte.
        ASSERT_LT(result.m_stored.size(), data.size()) << int(c.m_type);
        EXPECT_EQ(result.m_stored[0], c.m_type);
        EXPECT_EQ(result.m_checksumFlag, c.m_flag) << int(c.m_type);
    }
    // The smallest of several wins, whatever its place in the list.
    const Result all = CompressApart(data, kEveryPass);
    // Each pass run alone gives the size that the combined run may not exceed.
    for (const CompressionPass& pass : kEveryPass) {
        EXPECT_LE(all.m_stored.size(), CompressApart(data, {pass}).m_stored.size()) << int(pass.m_type);
    }
}

// Equal totals go to the later pass. The sizes zlib and bzip2 reach depend on
// the libraries, so the input with a tie is searched for here.
TEST(Compress, TiesGoToTheLaterPass) {
    const Bytes source = MakeData(DataKind::Text, 6000, 3);
    Bytes tie;
    // Tries ever longer prefixes, one byte at a time, and stops at the first one that ties.
    for (size_t length = 200; length <= source.size() && tie.empty(); ++length) {
        const Bytes data(source.begin(), source.begin() + length);
        const size_t zlib = CompressApart(data, {{0x02, 0}}).m_stored.size();
        const size_t bzip2 = CompressApart(data, {{0x10, 0}}).m_stored.size();
        // If neither coder wins, both results are the raw bytes and their sizes match as well.
        // Requiring a size below the input length rules out that false tie.
        if (zlib == bzip2 && zlib < length) {
            tie = data;
        }
    }
    ASSERT_FALSE(tie.empty()) << "no input with equal zlib and bzip2 sizes";
    // The same two passes in both orders must give different winners, which shows that position
    // decides and not the type.
    EXPECT_EQ(CompressApart(tie, {{0x02, 0}, {0x10, 0}}).m_stored[0], 0x10);
    EXPECT_EQ(CompressApart(tie, {{0x10, 0}, {0x02, 0}}).m_stored[0], 0x02);
    EXPECT_EQ(CompressInPlace(tie, {{0x02, 0}, {0x10, 0}}).m_stored[0], 0x10);
    // An earlier pass outside the tie must not change which of the tied ones is kept.
    EXPECT_EQ(CompressApart(tie, {{0x20, 0}, {0x02, 0}, {0x10, 0}}).m_stored[0], 0x10);
}

TEST(Compress, InPlaceAndOverlappingEqualApart) {
    // The lists put the winner before, between and after losing passes. When the buffers overlap,
    // a result or a failed attempt written over the input too early would feed altered bytes to
    // the passes that follow.
    const struct {
        const char* m_name;
        Passes m_passes;
    } lists[] = {
        {"zlib", {{0x02, 0}}},
        {"zero-run then zlib", {{0x22, 0}}},
        {"every pass", kEveryPass},
        {"every pass reversed", Passes(kEveryPass.rbegin(), kEveryPass.rend())},
        {"winner first, losers after", {{0x12, 0}, {0x08, 0}, {0x20, 0}}},
        {"loser, winner, loser", {{0x20, 0}, {0x12, 0}, {0x08, 0}, {0x10, 0}}},
    };
    for (DataKind kind : {DataKind::Sparse, DataKind::Text, DataKind::Random}) {
        for (size_t size : {size_t(100), size_t(5000), size_t(20000)}) {
            const Bytes data = MakeData(kind, size);
            for (const auto& list : lists) {
                const Result apart = CompressApart(data, list.m_passes);
                const std::string where = std::string(list.m_name) + " " + ArcCompTest::DataKindName(kind) +
                                          " " + std::to_string(size);
                const Result inPlace = CompressInPlace(data, list.m_passes);
                EXPECT_EQ(inPlace.m_stored, apart.m_stored) << where;
                EXPECT_EQ(inPlace.m_checksumFlag, apart.m_checksumFlag) << where;
                // Both shifts are far below the smallest size, 100, so input and output do
                // overlap.
                for (size_t shift : {size_t(1), size_t(7)}) {
                    EXPECT_EQ(CompressOverlapping(data, list.m_passes, shift).m_stored, apart.m_stored)
                        << where << " shift " << shift;
                }
            }
        }
    }
}

TEST(Compress, UnknownPassIsRefusedBeforeAnyWork) {
    const Bytes data = MakeData(DataKind::Zeros, 4096);
    // The unknown type stands alone, then after two valid passes, and last is the value 0.
    for (const Passes& passes :
         {Passes{{0x55, 0}}, Passes{{0x02, 0}, {0x20, 0}, {0x55, 0}}, Passes{{0x00, 0}}}) {
        Bytes buffer = data;
        uint32_t length = uint32_t(buffer.size());
        uint8_t flag = 0xEE;
        EXPECT_FALSE(Compress(buffer.data(), &length, &flag, buffer.data(), uint32_t(buffer.size()),
                              uint32_t(passes.size()), passes.data()));
        // In the second list the first two passes could shrink 4096 zeros, so an untouched buffer
        // shows that the whole list is checked before any pass writes.
        EXPECT_EQ(buffer, data);
        // The last error is the refused type itself, which is the final entry of every list. For
        // type 0 that error is 0, so only the return value and the error record tell of the
        // refusal.
        EXPECT_EQ(Korvanta::File::GetLastError(), passes.back().m_type);
        const Korvanta::File::ErrorRecord* record = Korvanta::File::GetErrorChain();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->m_message, "System_ArcComp::Compress - Unrecognized Compression Type");
        EXPECT_EQ(record->m_origin, Korvanta::File::kOriginArchive);
    }
}

// Round trips of every pass, alone and all together, over every data shape.
class CompressRoundTrip : public ::testing::TestWithParam<Passes> {};

TEST_P(CompressRoundTrip, ThroughDecompress) {
    const Passes& passes = GetParam();
    // Sizes come in neighbours around limits: 5, 6 and 7 for the shortest useful zero run, and
    // 4096 and 16384 with their successors, where zlib's window grows.
    const size_t sizes[] = {0,   1,   2,    5,    6,    7,     14,    15,    64,   255,
                            256, 257, 1000, 4096, 4097, 16384, 16385, 65536, 70000};
    for (DataKind kind : {DataKind::Zeros, DataKind::Sparse, DataKind::Text, DataKind::Random}) {
        for (size_t size : sizes) {
            const std::string where =
                std::string(ArcCompTest::DataKindName(kind)) + " " + std::to_string(size);
            const Bytes data = MakeData(kind, size);
            const Result result = CompressApart(data, passes);
            ASSERT_TRUE(result.m_ok) << where;
            ASSERT_LE(result.m_stored.size(), data.size()) << where;
            // Equal size means raw bytes without a type byte. They are compared directly and must
            // not reach Decompress, which is given only the shorter results here.
            if (result.m_stored.size() == data.size()) {
                EXPECT_EQ(result.m_stored, data) << where;
                continue;
            }
            // The first byte must name one of the passes asked for, whichever of them won.
            bool listed = false;
            for (const CompressionPass& pass : passes) {
                listed = listed || pass.m_type == result.m_stored[0];
            }
            EXPECT_TRUE(listed) << where << " type " << int(result.m_stored[0]);
            EXPECT_EQ(Expand(result.m_stored, data.size()), data) << where;
            // Decompress in place, as a reader of a sector buffer does.
            Bytes buffer = result.m_stored;
            // The buffer grows back to full size because the output overwrites the input in the
            // same memory. The input length passed below is still the compressed one.
            buffer.resize(data.size());
            uint32_t length = uint32_t(data.size());
            ASSERT_TRUE(Decompress(buffer.data(), &length, buffer.data(), uint32_t(result.m_stored.size())))
                << where;
            EXPECT_EQ(length, data.size()) << where;
            EXPECT_EQ(buffer, data) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPass, CompressRoundTrip,
                         ::testing::Values(Passes{{0x20, 0}}, Passes{{0x02, 0}}, Passes{{0x02, 1}},
                                           Passes{{0x02, 2}}, Passes{{0x10, 0}}, Passes{{0x12, 0}},
                                           Passes{{0x22, 0}}, Passes{{0x30, 0}}, kEveryPass),
                         [](const ::testing::TestParamInfo<Passes>& info) {
                             // Only kEveryPass has more than one entry, so the name "All" stays
                             // unique within the suite.
                             if (info.param.size() > 1) {
                                 return std::string("All");
                             }
                             // The longest name, such as Type02Option255, has 15 characters and
                             // just fits with its terminator. The option has to be part of it,
                             // since three of the lists share type 0x02 and test names must
                             // differ.
                             char name[16];
                             std::snprintf(name, sizeof name, "Type%02XOption%u", info.param[0].m_type,
                                           info.param[0].m_option);
                             return std::string(name);
                         });

}  // namespace
}  // namespace System_ArcComp
