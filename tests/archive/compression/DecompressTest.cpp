// Decompress: size errors, stored units, unknown type bytes, and combined
// units built here with zlib and bzip2 directly over a hand-made zero-run
// stream, so that the order of the stages is checked apart from Compress.
#include "archive/compression/ArcComp.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error/ErrorState.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::Hex;

// 130 zeros, "HELLO", 130 zeros, 35 zeros: 300 bytes.
const Bytes kSparseStream = Hex({0, 0, 0x01, 0x2C, 0x7F, 0x84, 'H', 'E', 'L', 'L', 'O', 0x7F, 0x20});

// The stream above expands to this block by hand: its first four bytes, 0x0000012C, are the length
// 300, 0x7F stands for 127 + 3 = 130 zeros, 0x84 for 4 + 1 = 5 literal bytes, and 0x20 for 32 + 3
// = 35 zeros. The text therefore starts at offset 130, and a change to the stream has to be
// matched here.
Bytes SparseStreamData() {
    Bytes data(300, 0);
    const std::string hello = "HELLO";
    std::copy(hello.begin(), hello.end(), data.begin() + 130);
    return data;
}

// The type byte in front is what Decompress reads to pick the coders; the body follows unchanged.
Bytes WithType(uint8_t type, const Bytes& body) {
    Bytes unit{type};
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

// compressBound gives the worst-case size, so compress2 has room for whatever it is given. The
// length goes in as the room and comes back as the bytes written, so the tail has to be cut off
// afterwards.
Bytes ZlibOf(const Bytes& data) {
    Bytes out(compressBound(uLong(data.size())));
    uLongf length = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &length, data.data(), uLong(data.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

// bzip2 asks for room of the input plus one percent plus 600 bytes, which this size covers: 13
// bytes of input get 626. The last argument, a work factor of 0, selects the library's default.
Bytes Bzip2Of(const Bytes& data) {
    Bytes out(data.size() * 2 + 600);
    unsigned int length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                       unsigned(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// The length passed to Decompress is in and out: the expected size going in, the size produced
// coming back. A failed call leaves the output empty here, so callers must look at the result
// before comparing data.
bool Expand(const Bytes& unit, uint32_t expected, Bytes* out) {
    out->assign(expected, 0xEE);
    uint32_t length = expected;
    const bool ok = Decompress(out->data(), &length, unit.data(), uint32_t(unit.size()));
    out->resize(ok ? length : 0);
    return ok;
}

TEST(Decompress, SizeErrors) {
    // The numbers in each message are the expected length, the unit length and the first byte of
    // the unit, with 0 for the byte when the unit is empty. Eleven bytes of 0x02 for an expected
    // 10 thus give "10 11 2". An empty unit is an error even when nothing is expected.
    const struct {
        uint32_t m_expected;
        Bytes m_unit;
        const char* m_message;
    } cases[] = {
        {10, Bytes(11, 0x02), "Decompress - size error 10 11 2"},
        {0, {}, "Decompress - size error 0 0 0"},
        {100, {}, "Decompress - size error 100 0 0"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the 87 below must come from this call and not from the
        // case before.
        Korvanta::File::SetLastError(0);
        Bytes out;
        EXPECT_FALSE(Expand(c.m_unit, c.m_expected, &out)) << c.m_message;
        EXPECT_EQ(Korvanta::File::GetLastError(), 87);
        ASSERT_NE(Korvanta::File::GetErrorChain(), nullptr);
        EXPECT_STREQ(Korvanta::File::GetErrorChain()->m_message, c.m_message);
        EXPECT_EQ(Korvanta::File::GetErrorChain()->m_origin, Korvanta::File::kOriginArchive);
    }
}

TEST(Decompress, StoredUnitIsCopiedWhateverItsFirstByte) {
    for (uint8_t first : {uint8_t(0x02), uint8_t(0x12), uint8_t(0x22), uint8_t(0x55)}) {
        // A unit of exactly the expected length has no type byte: all 40 bytes are data. The first
        // byte is set to values that would otherwise name a coder, or none at all, to show that it
        // is not looked at.
        Bytes unit = ArcCompTest::MakeData(ArcCompTest::DataKind::Random, 40);
        unit[0] = first;
        Bytes out;
        ASSERT_TRUE(Expand(unit, 40, &out));
        EXPECT_EQ(out, unit);
        // Source and destination are the same buffer here, which the stored path has to leave as
        // it was.
        Bytes inPlace = unit;
        uint32_t length = 40;
        ASSERT_TRUE(Decompress(inPlace.data(), &length, inPlace.data(), 40));
        EXPECT_EQ(inPlace, unit);
    }
}

TEST(Decompress, UnknownTypeByte) {
    // Four bytes for an expected 100 make the unit shorter than its data, so the first byte is
    // read as a type. 0x21 holds the zero-run bit 0x20 together with 0x01, and is refused as a
    // whole. The refused type byte itself becomes the last error.
    for (uint8_t type : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x21), uint8_t(0x55), uint8_t(0xFF)}) {
        Bytes out;
        EXPECT_FALSE(Expand(Hex({type, 1, 2, 3}), 100, &out));
        EXPECT_EQ(Korvanta::File::GetLastError(), type);
        ASSERT_NE(Korvanta::File::GetErrorChain(), nullptr);
        EXPECT_STREQ(Korvanta::File::GetErrorChain()->m_message,
                     "System_ArcComp::Decompress - Unrecognized Compression Type");
    }
}

TEST(Decompress, CombinedTypesRunTheirSecondCoderFirst) {
    const Bytes data = SparseStreamData();
    // 0x22 is 0x20 | 0x02 and 0x30 is 0x20 | 0x10. The zlib or bzip2 stage is undone first and
    // yields the 13-byte zero-run stream, which then expands to 300 bytes; the other order would
    // read compressed bytes as zero-run codes.
    const struct {
        const char* m_name;
        Bytes m_unit;
    } cases[] = {
        {"zero-run", WithType(0x20, kSparseStream)},
        {"zlib, then zero-run", WithType(0x22, ZlibOf(kSparseStream))},
        {"bzip2, then zero-run", WithType(0x30, Bzip2Of(kSparseStream))},
        {"zlib", WithType(0x02, ZlibOf(data))},
        {"bzip2", WithType(0x10, Bzip2Of(data))},
    };
    for (const auto& c : cases) {
        // A unit of 300 bytes would be copied as stored and a longer one refused for its size, so
        // neither would reach the coders.
        ASSERT_LT(c.m_unit.size(), data.size()) << c.m_name;
        Bytes out;
        ASSERT_TRUE(Expand(c.m_unit, 300, &out)) << c.m_name;
        EXPECT_EQ(out, data) << c.m_name;
        // In place, the unit lies at the front of a buffer that has to be large enough for the
        // expanded data. The size passed is still that of the unit, not of the enlarged buffer.
        Bytes buffer = c.m_unit;
        buffer.resize(300);
        uint32_t length = 300;
        ASSERT_TRUE(Decompress(buffer.data(), &length, buffer.data(), uint32_t(c.m_unit.size()))) << c.m_name;
        EXPECT_EQ(buffer, data) << c.m_name;
    }
}

// Failing coders push nothing; the caller adds its own message.
TEST(Decompress, BrokenUnitsFailWithoutWritingPastTheExpectedLength) {
    const Bytes zlib = ZlibOf(SparseStreamData());
    const Bytes bzip2 = Bzip2Of(SparseStreamData());
    // The last four bytes of a zlib stream are its Adler-32 checksum, so the compressed data is
    // still whole and only the check at the end is missing.
    Bytes zlibCut(zlib.begin(), zlib.end() - 4);
    Bytes zlibFlipped = zlib;
    zlibFlipped[zlib.size() / 2] ^= 0x55;
    // Each unit is shorter than its expected length, so the failure comes from a coder and not
    // from the size check. The broken zero-run stream declares 300 bytes, but its 0x84 announces
    // five literals and only one follows. The expected 299 is one byte less than the data needs.
    const struct {
        const char* m_name;
        Bytes m_unit;
        uint32_t m_expected;
    } cases[] = {
        {"zlib cut short", WithType(0x02, zlibCut), 300},
        {"zlib corrupted", WithType(0x02, zlibFlipped), 300},
        {"zlib into too little room", WithType(0x02, zlib), 299},
        {"bzip2 cut short", WithType(0x10, Bytes(bzip2.begin(), bzip2.end() - 5)), 300},
        {"bzip2 into too little room", WithType(0x10, bzip2), 299},
        {"zero-run declared longer than expected", WithType(0x22, ZlibOf(kSparseStream)), 299},
        {"zlib over a broken zero-run stream", WithType(0x22, ZlibOf(Hex({0, 0, 1, 0x2C, 0x84, 'H'}))), 300},
        {"bzip2 garbage", WithType(0x30, Hex({'B', 'Z', 'h', '9', 1, 2, 3, 4})), 300},
        {"implode header only", Hex({0x08, 0, 4}), 300},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that an entry found after the call can only have been pushed
        // by it.
        Korvanta::File::SetErrorChain(nullptr);
        // The 32 bytes behind the expected length are a guard: Decompress is told only of the
        // expected length, and the loop below finds any of them that changed.
        Bytes out(c.m_expected + 32, 0xEE);
        uint32_t length = c.m_expected;
        const bool ok = Decompress(out.data(), &length, c.m_unit.data(), uint32_t(c.m_unit.size()));
        EXPECT_FALSE(ok) << c.m_name;
        EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr) << c.m_name;
        for (size_t i = c.m_expected; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << c.m_name << " wrote past the expected length";
        }
    }
}

// inflate with Z_FINISH into the expected length, as zlib units were
// decoded before: the outcome every decode of a zlib unit must keep.
bool InflateLikeZlib(const Bytes& body, uint32_t expected, Bytes* out) {
    out->assign(expected, 0);
    // Zeroed allocator fields make inflateInit use zlib's own allocation functions.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(body.data());
    stream.avail_in = uInt(body.size());
    stream.next_out = out->data();
    stream.avail_out = expected;
    // With Z_FINISH, Z_STREAM_END comes back only when the whole stream, checksum included, was
    // decoded into the room given. A cut stream or too little room gives another result and so
    // counts as a failure.
    const int result = inflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    // inflateEnd stands on the left of the && so that it runs, and frees the state, after a failed
    // decode too.
    return inflateEnd(&stream) == Z_OK && result == Z_STREAM_END;
}

// Damaged, cut, padded and short-room zlib units decode (or fail) exactly
// as inflate decodes them, and never write past the expected length.
TEST(Decompress, ZlibUnitsDecodeAsInflateDoes) {
    Bytes data = SparseStreamData();
    // A letter at every seventh offset breaks the long zero runs into stretches of six and gives
    // zlib more to encode. Offset 133 is one of them, so the second L of HELLO becomes 'd' (133 %
    // 13 is 3).
    for (size_t i = 0; i < data.size(); i += 7) {
        data[i] = uint8_t('a' + i % 13);
    }
    const Bytes zlib = ZlibOf(data);
    std::vector<std::pair<Bytes, uint32_t>> cases;
    // Each position yields four cases: three copies with the lowest bit, the highest bit or all
    // bits of that byte flipped, and one cut off just before it. At position 0 the cut leaves an
    // empty body, so the unit is the type byte alone.
    for (size_t at = 0; at < zlib.size(); ++at) {
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = zlib;
            damaged[at] ^= mask;
            cases.emplace_back(damaged, 300);
        }
        cases.emplace_back(Bytes(zlib.begin(), zlib.begin() + at), 300);
    }
    Bytes padded = zlib;
    padded.insert(padded.end(), {1, 2, 3});
    cases.emplace_back(padded, 300);  // bytes behind the stream are ignored
    cases.emplace_back(zlib, 310);    // more room than the data: the shorter length comes back
    cases.emplace_back(zlib, 299);
    Bytes dictionary = zlib;
    dictionary[1] |= 0x20;  // preset dictionary asked for
    dictionary[1] = uint8_t(dictionary[1] + 31 - (dictionary[0] * 256u + dictionary[1]) % 31);
    cases.emplace_back(dictionary, 300);
    for (size_t n = 0; n < cases.size(); ++n) {
        const auto& [body, expected] = cases[n];
        // The 1 is the type byte that WithType puts in front of the body.
        if (body.size() + 1 > expected) {
            continue;  // a size error, before any coder
        }
        Bytes reference;
        const bool inflated = InflateLikeZlib(body, expected, &reference);
        Bytes out(expected + 16, 0xEE);
        uint32_t length = expected;
        const Bytes unit = WithType(0x02, body);
        const bool ok = Decompress(out.data(), &length, unit.data(), uint32_t(unit.size()));
        ASSERT_EQ(ok, inflated) << "case " << n;
        if (ok) {
            // Only the reported length is compared, since it may be below the expected one: 300
            // bytes come back for an expected 310. The reference was cut to the same count by
            // total_out.
            ASSERT_EQ(Bytes(out.begin(), out.begin() + length), reference) << "case " << n;
        }
        for (size_t i = expected; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << "case " << n << " wrote past the expected length";
        }
    }
}

}  // namespace
}  // namespace System_ArcComp
