// The zero-run coder: exact encodings of the run rules, the capacity rule,
// and decoding of clipped, short and hostile streams.
#include <gtest/gtest.h>

#include "archive/compression/Coders.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::Hex;

Bytes Repeat(size_t count, uint8_t value) {
    // Parentheses choose the count-and-value constructor; braces would prefer the list
    // constructor, with the two arguments as its elements.
    return Bytes(count, value);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Header(uint32_t length) {
    // The length is written high byte first, so Header(300) is 00 00 01 2C. The masks keep each
    // int within one byte; the top byte needs none, because the shift leaves only 8 bits.
    return Hex({int(length >> 24), int((length >> 16) & 255), int((length >> 8) & 255), int(length & 255)});
}

// On entry to the coder the length holds the capacity, and on return the encoded size. A length
// still equal to the capacity means that the coder gave up. In that case the buffer is returned at
// its full capacity and its contents are no encoding, so callers must look at the length first.
Bytes Encode(const Bytes& data, uint32_t capacity, uint32_t* length) {
    Bytes out(capacity);
    *length = capacity;
    int32_t reserved = 0;
    SparseCompress(out.data(), length, data.data(), uint32_t(data.size()), &reserved, 0);
    if (*length < capacity) {
        out.resize(*length);
    }
    return out;
}

// A control below 0x80 stands for control + 3 zeros, and one from 0x80 up for (control & 0x7F) + 1
// literal bytes that follow it: 0x3D is 61 + 3 = 64 zeros, 0x84 is five literals. Whole inputs of
// two or three bytes, and such a tail after ten zeros, get 0x7F or 0xFF, which counts more bytes
// than remain and relies on the decoder to clip the run.
TEST(SparseCoder, Encodings) {
    const Bytes x129 = Repeat(129, 'x');
    const Bytes y130 = Repeat(130, 'y');
    // The splits keep each piece expressible. 131 zeros cannot go as 130 + 1, since the shortest
    // zero run is 3, so a run of 3 comes first and leaves 128.
    const struct {
        const char* m_name;
        Bytes m_data;
        Bytes m_runs;  // after the length header
    } cases[] = {
        {"empty", {}, {}},
        {"64 zeros: one zero run", Repeat(64, 0), Hex({0x3D})},
        {"3 zeros: the tail control", Repeat(3, 0), Hex({0x7F})},
        {"two bytes: a literal tail", Hex({'A', 'B'}), Hex({0xFF, 'A', 'B'})},
        {"no zero run: one literal run", Hex({'A', 'B', 'C', 'D', 'E'}),
         Hex({0x84, 'A', 'B', 'C', 'D', 'E'})},
        {"zeros of one or two stay literal", Hex({'A', 0, 0, 'B', 0, 0, 0}),
         Hex({0x83, 'A', 0, 0, 'B', 0x00})},
        {"trailing pair of zeros stays literal", Hex({'A', 'B', 'C', 'D', 0, 0}),
         Hex({0x85, 'A', 'B', 'C', 'D', 0, 0})},
        {"129 literals: 1 then 128", Join({x129, Repeat(3, 0)}),
         Join({Hex({0x80, 'x', 0xFF}), Repeat(128, 'x'), Hex({0x00})})},
        {"130 literals: 128 then 2", Join({y130, Repeat(3, 0)}),
         Join({Hex({0xFF}), Repeat(128, 'y'), Hex({0x81, 'y', 'y', 0x00})})},
        {"131 zeros: 3 then 128", Repeat(131, 0), Hex({0x00, 0x7D})},
        {"133 zeros: 3 then 130", Repeat(133, 0), Hex({0x00, 0x7F})},
        {"134 zeros: 130 then 4", Repeat(134, 0), Hex({0x7F, 0x01})},
        {"300 zeros: 130, 130, 40", Repeat(300, 0), Hex({0x7F, 0x7F, 0x25})},
        {"zeros then two bytes", Join({Repeat(10, 0), Hex({'A', 'B'})}), Hex({0x07, 0xFF, 'A', 'B'})},
        {"zeros then three bytes with zeros", Join({Repeat(10, 0), Hex({'A', 0, 0})}),
         Hex({0x07, 0xFF, 'A', 0, 0})},
        {"literals, zeros, literals", Join({Hex({1, 2}), Repeat(5, 0), Hex({3, 4, 5, 6})}),
         Hex({0x81, 1, 2, 0x02, 0x83, 3, 4, 5, 6})},
    };
    for (const auto& c : cases) {
        uint32_t length = 0;
        // The longest encoding in the table takes 137 bytes, so with 65536 bytes of room the
        // capacity rule cannot affect these results.
        const Bytes encoded = Encode(c.m_data, 1 << 16, &length);
        EXPECT_EQ(encoded, Join({Header(uint32_t(c.m_data.size())), c.m_runs})) << c.m_name;
        if (c.m_data.empty()) {
            continue;  // a bare header is below the decoder's 5 bytes; it never wins a pass
        }

        // The 0xEE fill makes a zero run that the decoder counted but did not write show up as a
        // mismatch.
        Bytes decoded(c.m_data.size() + 10, 0xEE);
        // The exact size goes in as the capacity, so the oversized tail controls must be clipped:
        // for three zeros, 0x7F asks for 130 and may write 3.
        uint32_t decodedLength = uint32_t(c.m_data.size());
        ASSERT_TRUE(
            SparseDecompress(decoded.data(), &decodedLength, encoded.data(), uint32_t(encoded.size())))
            << c.m_name;
        ASSERT_EQ(decodedLength, c.m_data.size()) << c.m_name;
        decoded.resize(decodedLength);
        EXPECT_EQ(decoded, c.m_data) << c.m_name;
    }
}

TEST(SparseCoder, OutputNeverReachesTheCapacity) {
    const Bytes zeros = Repeat(64, 0);  // encodes to 5 bytes
    // The 64 zeros need 4 header bytes and one control. Capacity 6 leaves a byte spare and
    // succeeds; capacity 5 would hold the result exactly, yet counts as giving up, because a
    // length equal to the capacity is the failure signal.
    const struct {
        uint32_t m_capacity;
        uint32_t m_length;
    } cases[] = {{6, 5}, {5, 5}, {4, 4}, {0, 0}};
    for (const auto& c : cases) {
        uint32_t length = 0;
        Encode(zeros, c.m_capacity, &length);
        EXPECT_EQ(length, c.m_length) << c.m_capacity;
    }
    // A literal run that would end at the capacity gives up as well.
    uint32_t length = 0;
    // Header, control and five literals make 4 + 1 + 5 = 10 bytes. Both calls therefore report 10,
    // but only the second, with capacity 11, is a success.
    Encode(Hex({'A', 'B', 'C', 'D', 'E'}), 10, &length);
    EXPECT_EQ(length, 10u);
    Encode(Hex({'A', 'B', 'C', 'D', 'E'}), 11, &length);
    EXPECT_EQ(length, 10u);
}

// Clipping to the declared length has to come before the check of the remaining input: 0xFF asks
// for 128 literals, but with a declared length of 2 the two bytes present are enough. Where
// nothing is clipped, a short input is refused: 0x89 wants ten literals and finds two.
TEST(SparseCoder, DecodesClippedRunsAndRefusesHostileStreams) {
    const struct {
        const char* m_name;
        Bytes m_stream;
        uint32_t m_capacity;
        bool m_ok;
        Bytes m_data;
    } cases[] = {
        {"literal clipped to the declared length", Join({Header(2), Hex({0xFF, 'a', 'b'})}), 10, true,
         Hex({'a', 'b'})},
        {"zero run clipped", Join({Header(5), Hex({0x7F})}), 5, true, Repeat(5, 0)},
        {"declared length 0", Join({Header(0), Hex({0x00})}), 0, true, {}},
        {"runs after the end are ignored", Join({Header(3), Hex({0x7F, 0xFF})}), 3, true, Repeat(3, 0)},
        {"shorter than 5 bytes", Header(0), 10, false, {}},
        {"declared length above the capacity", Join({Header(10), Hex({0x7F})}), 9, false, {}},
        {"literal run past the input", Join({Header(10), Hex({0x89, 'a', 'b'})}), 10, false, {}},
        {"literal control at the very end", Join({Header(10), Hex({0x00, 0x80})}), 10, false, {}},
        {"runs end before the declared length", Join({Header(10), Hex({0x00})}), 10, false, {}},
        {"huge declared length", Join({Header(0xFFFFFFFF), Hex({0x7F})}), 100, false, {}},
    };
    for (const auto& c : cases) {
        // Sixteen guard bytes lie behind the capacity that the decoder is told about.
        Bytes out(c.m_capacity + 16, 0xEE);
        uint32_t length = c.m_capacity;
        const bool ok = SparseDecompress(out.data(), &length, c.m_stream.data(), uint32_t(c.m_stream.size()));
        ASSERT_EQ(ok, c.m_ok) << c.m_name;
        if (ok) {
            out.resize(length);
            EXPECT_EQ(out, c.m_data) << c.m_name;
        }
        // After a success the buffer has been resized to the decoded length and the guard bytes
        // are gone, so the loop must not index them; the test of ok in its condition prevents
        // that.
        for (size_t i = c.m_capacity; i < c.m_capacity + 16 && !ok; ++i) {
            EXPECT_EQ(out[i], 0xEE) << c.m_name << " wrote past the capacity";
        }
    }
}

}  // namespace
}  // namespace System_ArcComp
