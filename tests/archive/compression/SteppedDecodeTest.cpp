// bzip2 and LZMA units decode in steps into output that grows as bytes
// come: in place (through scratch) and into a separate buffer they answer
// exactly as the libraries' one-call decodes into the whole capacity, for
// intact, cut, damaged and cramped units larger than any first step.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma/LzmaDec.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/compression/ArcComp.h"
#include "archive/compression/LzmaCoder.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::DataKind;
using ArcCompTest::MakeData;

// The outcome of one decode. The helpers below empty the bytes on failure, so two failed decodes
// compare equal whatever partial output they left.
struct Result {
    bool m_ok = false;
    Bytes m_bytes;
};

Bytes Bzip2Unit(const Bytes& data) {
    // This is libbz2's documented worst case, the input plus 1% plus 600 bytes: 300000 bytes get
    // 303600. The extra byte allocated below is for the method byte in front of the stream.
    unsigned int length = unsigned(data.size() + data.size() / 100 + 600);
    Bytes out(length + 1);
    // The bzip2 call takes its source as a non-const pointer, so it is given a copy instead of a
    // cast of the caller's data.
    Bytes input = data;
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 1), &length,
                                 reinterpret_cast<char*>(input.data()), unsigned(input.size()), 9, 0, 0),
        BZ_OK);
    out[0] = 0x10;
    out.resize(length + 1);
    return out;
}

// The coder writes from byte 1 on, which leaves byte 0 for the method. The produced count does not
// include that byte, hence the + 1 in the final resize.
Bytes LzmaUnit(const Bytes& data) {
    Bytes out(data.size() + 1024);
    uint32_t produced = 0;
    EXPECT_EQ(LzmaCompressToMemory(data.data(), data.size(), out.data() + 1, out.size() - 1, &produced,
                                   ArcCompTest::HeapLzmaAllocator()),
              0);
    out[0] = 0x12;
    out.resize(produced + 1);
    return out;
}

// The libraries' own one-call decodes of the unit's body into the capacity.
Result OneCall(const Bytes& unit, uint32_t capacity) {
    Result result;
    result.m_bytes.assign(capacity, 0);
    if (unit[0] == 0x10) {
        unsigned int length = capacity;
        Bytes body(unit.begin() + 1, unit.end());
        result.m_ok = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(result.m_bytes.data()), &length,
                                                 reinterpret_cast<char*>(body.data()), unsigned(body.size()),
                                                 0, 0) == BZ_OK;
        result.m_bytes.resize(result.m_ok ? length : 0);
        return result;
    }
    // The layout is the method byte, then the frame, then the raw LZMA stream. The properties
    // start at unit byte 2, one byte into the frame.
    const size_t frame = 1 + kLzmaFrameSize;
    SizeT produced = capacity;
    // For a unit shorter than its frame this subtraction wraps. The size test stands first in the
    // condition below, so LzmaDecode is then not called with the wrapped count.
    SizeT consumed = unit.size() - frame;
    ELzmaStatus status{};
    // LZMA_FINISH_ANY lets the decoder stop with success when the output is full. A cramped
    // capacity can therefore be a success with truncated data for LZMA, while the one-call bzip2
    // decode reports a full output buffer as an error.
    result.m_ok =
        unit.size() >= frame &&
        LzmaDecode(result.m_bytes.data(), &produced, unit.data() + frame, &consumed, unit.data() + 2,
                   LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, ArcCompTest::HeapLzmaAllocator()) == SZ_OK;
    result.m_bytes.resize(result.m_ok ? produced : 0);
    return result;
}

Result Separate(const Bytes& unit, uint32_t capacity) {
    Result result;
    result.m_bytes.assign(capacity + 16, 0xEE);
    uint32_t length = capacity;
    result.m_ok = Decompress(result.m_bytes.data(), &length, unit.data(), uint32_t(unit.size()));
    // The guard bytes are checked before the resize and whatever the answer was, so a refused unit
    // must stay within the capacity too.
    for (size_t i = capacity; i < result.m_bytes.size(); ++i) {
        EXPECT_EQ(result.m_bytes[i], 0xEE) << "wrote past the capacity";
    }
    result.m_bytes.resize(result.m_ok ? length : 0);
    return result;
}

// The unit at the tail of the output, as a whole-sector read lays it out.
Result InPlace(const Bytes& unit, uint32_t capacity) {
    Result result;
    result.m_bytes.assign(capacity, 0xEE);
    // The unit must not be longer than the capacity, or the copy would start before the buffer.
    // Input and output overlap here: the decoded bytes grow from the front towards compressed
    // bytes that may still be unread.
    std::copy(unit.begin(), unit.end(), result.m_bytes.end() - ptrdiff_t(unit.size()));
    uint32_t length = capacity;
    result.m_ok = Decompress(result.m_bytes.data(), &length, result.m_bytes.data() + capacity - unit.size(),
                             uint32_t(unit.size()));
    result.m_bytes.resize(result.m_ok ? length : 0);
    return result;
}

// For each codec, one intact, three cut and three damaged units meet four capacities: 300000,
// 299999, 150000 and 400000. The one-call result is the reference in each case, so the test fixes
// no outcome of its own for cut, damaged or cramped units.
TEST(SteppedDecode, AnswersAsTheOneCallDecodeIntoTheWholeCapacity) {
    const Bytes data = MakeData(DataKind::Text, 300000, 7);
    for (const Bytes& intact : {Bzip2Unit(data), LzmaUnit(data)}) {
        SCOPED_TRACE(intact[0] == 0x10 ? "bzip2" : "LZMA");
        std::vector<std::pair<std::string, Bytes>> units = {{"intact", intact}};
        for (const size_t cut : {size_t(1), size_t(7), intact.size() / 2}) {
            units.emplace_back("cut " + std::to_string(cut),
                               Bytes(intact.begin(), intact.end() - ptrdiff_t(cut)));
        }
        // The last position hits the checksum that closes a bzip2 stream, so that damage can only
        // be noticed after the data has been decoded.
        for (const size_t at : {size_t(20), intact.size() / 3, intact.size() - 3}) {
            Bytes damaged = intact;
            // XOR with a nonzero value changes the byte whatever it was.
            damaged[at] ^= 0x41;
            units.emplace_back("damaged at " + std::to_string(at), damaged);
        }
        for (const auto& [what, unit] : units) {
            for (const uint32_t capacity : {uint32_t(data.size()), uint32_t(data.size() - 1),
                                            uint32_t(data.size() / 2), uint32_t(data.size() + 100000)}) {
                SCOPED_TRACE(what + ", capacity " + std::to_string(capacity));
                const Result expected = OneCall(unit, capacity);
                const Result separate = Separate(unit, capacity);
                const Result inPlace = InPlace(unit, capacity);
                EXPECT_EQ(separate.m_ok, expected.m_ok);
                EXPECT_EQ(inPlace.m_ok, expected.m_ok);
                EXPECT_TRUE(separate.m_bytes == expected.m_bytes);
                EXPECT_TRUE(inPlace.m_bytes == expected.m_bytes);
                // Agreement alone would also hold if the three decodes failed alike. The intact
                // unit at its exact size must give back the original data.
                if (what == "intact" && capacity == data.size()) {
                    EXPECT_TRUE(expected.m_ok && expected.m_bytes == data);
                }
            }
        }
    }
}

}  // namespace
}  // namespace System_ArcComp
