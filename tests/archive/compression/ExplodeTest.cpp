// The explode decoder: the published test vector, header and stream errors,
// bounded output, input in small chunks, and round trips of streams made by
// the tests' own implode writer over both literal modes and all window sizes.
#include "archive/compression/Explode.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/compression/ArcComp.h"
#include "archive/compression/Coders.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::DataKind;
using ArcCompTest::Hex;
using ArcCompTest::ImplodeWriter;
using ArcCompTest::MakeData;

const Bytes kVector = Hex({0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F});
const std::string kVectorText = "AIAIAIAIAIAIA";

// Input in chunks of a fixed size, output gathered, with an optional limit
// on how many blocks the output takes.
struct ChunkInput {
    const Bytes* m_data;
    size_t m_chunkSize;
    size_t m_position = 0;
    int m_calls = 0;
};

// Hands out the next piece and moves on. The last piece may be shorter, and once all is handed out
// the size is 0, which tells the decoder that the input has ended.
uint32_t NextChunk(void* context, const uint8_t** data) {
    ChunkInput* input = static_cast<ChunkInput*>(context);
    ++input->m_calls;
    const size_t left = input->m_data->size() - input->m_position;
    const size_t size = left < input->m_chunkSize ? left : input->m_chunkSize;
    *data = input->m_data->data() + input->m_position;
    input->m_position += size;
    return uint32_t(size);
}

struct GatheredOutput {
    Bytes m_data;
    std::vector<uint32_t> m_blocks;
    int m_refuseAfter = -1;  // blocks taken before refusing; -1 never refuses
};

// A result other than 0 refuses the block. The check comes before the block is stored, so with
// m_refuseAfter at 1 the first block is kept and the second refused, and m_data holds only
// accepted bytes.
int Gather(void* context, const uint8_t* data, uint32_t size) {
    GatheredOutput* output = static_cast<GatheredOutput*>(context);
    if (output->m_refuseAfter >= 0 && int(output->m_blocks.size()) >= output->m_refuseAfter) {
        return 1;
    }
    output->m_blocks.push_back(size);
    output->m_data.insert(output->m_data.end(), data, data + size);
    return 0;
}

// Drives the decoder through its callbacks and returns its exact result code, which ExplodeInto
// cannot show because ExplodeDecompress gives only a bool. The output is not cleared, so each run
// needs a fresh one.
int32_t RunExplode(const Bytes& stream, size_t chunkSize, GatheredOutput* output) {
    ChunkInput input{&stream, chunkSize};
    return Explode(NextChunk, &input, Gather, output);
}

// Decodes through the buffer interface with a fixed capacity. After a failure the output keeps its
// full capacity and whatever was written, so only a successful call leaves a meaningful size.
bool ExplodeInto(const Bytes& stream, uint32_t capacity, Bytes* out) {
    out->assign(capacity, 0xEE);
    uint32_t length = capacity;
    const bool ok = ExplodeDecompress(out->data(), &length, stream.data(), uint32_t(stream.size()));
    if (ok) {
        out->resize(length);
    }
    return ok;
}

TEST(Explode, PublishedVectorDecodesInWholeAndInSingleBytes) {
    // The vector has 8 bytes: a chunk of 8 delivers it whole, 1 forces a refill for every byte,
    // and 3 splits it into 3, 3 and 2, so that codes cross chunk borders.
    for (size_t chunkSize : {size_t(8), size_t(1), size_t(3)}) {
        GatheredOutput output;
        EXPECT_EQ(RunExplode(kVector, chunkSize, &output), kExplodeOk) << chunkSize;
        EXPECT_EQ(std::string(output.m_data.begin(), output.m_data.end()), kVectorText);
    }
    Bytes out;
    ASSERT_TRUE(ExplodeInto(kVector, 13, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), kVectorText);
}

TEST(Explode, MalformedStreamsFail) {
    // The first header byte is the literal mode, 0 or 1, and the second the dictionary bits, 4 to
    // 6; 3 and 7 lie just outside that range. Input that ends before the end code is an error even
    // if all the text has been decoded by then.
    const struct {
        const char* m_name;
        Bytes m_stream;
        int32_t m_result;
    } cases[] = {
        {"empty", {}, kExplodeInputExhausted},
        {"header only half there", Hex({0x00}), kExplodeInputExhausted},
        {"literal mode 2", Hex({0x02, 0x04, 0x82, 0x24}), kExplodeBadLiteralMode},
        {"dictionary bits 3", Hex({0x00, 0x03, 0x82, 0x24}), kExplodeBadDictionaryBits},
        {"dictionary bits 7", Hex({0x00, 0x07, 0x82, 0x24}), kExplodeBadDictionaryBits},
        {"no end code", Bytes(kVector.begin(), kVector.end() - 1), kExplodeInputExhausted},
        {"header and nothing else", Hex({0x01, 0x06}), kExplodeInputExhausted},
    };
    for (const auto& c : cases) {
        GatheredOutput output;
        EXPECT_EQ(RunExplode(c.m_stream, 4, &output), c.m_result) << c.m_name;
        Bytes out;
        EXPECT_FALSE(ExplodeInto(c.m_stream, 100, &out)) << c.m_name;
    }
}

TEST(Explode, MatchReachingBeforeTheStartFails) {
    ImplodeWriter writer(0, 4);
    ArcCompTest::BitWriter bits;
    // The two header bytes are written by hand and must agree with the mode and bits given to the
    // writer, or the codes after them would be read wrongly.
    bits.m_bytes = {0, 4};
    writer.PutLiteral(bits, 'A');
    writer.PutMatch(bits, 3, 2);  // one byte of output, two back
    // Length 519 is the end code of the format, one above the longest real match of 518.
    ImplodeWriter::PutLength(bits, 519);
    GatheredOutput output;
    EXPECT_EQ(RunExplode(bits.Finish(), 100, &output), kExplodeBadDistance);

    ArcCompTest::BitWriter fine;
    fine.m_bytes = {0, 4};
    writer.PutLiteral(fine, 'A');
    // A distance shorter than the length makes the match read bytes that it has just written: one
    // 'A' at distance 1 is copied three times, which makes four in all.
    writer.PutMatch(fine, 3, 1);
    ImplodeWriter::PutLength(fine, 519);
    Bytes out;
    ASSERT_TRUE(ExplodeInto(fine.Finish(), 4, &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAAA");
}

TEST(Explode, OutputIsBoundedByTheCapacity) {
    Bytes out;
    // The text has 13 bytes, so 12 is one too few and has to fail rather than give a shortened
    // result. With room for 14 the call succeeds and reports the 13 it produced.
    EXPECT_FALSE(ExplodeInto(kVector, 12, &out));
    EXPECT_FALSE(ExplodeInto(kVector, 0, &out));
    ASSERT_TRUE(ExplodeInto(kVector, 14, &out));
    EXPECT_EQ(out.size(), 13u);

    // Whole windows go out as they fill; a refused block ends the decode.
    const Bytes data = MakeData(DataKind::Text, 10000);
    const Bytes stream = ImplodeWriter(1, 6).Encode(data);
    GatheredOutput all;
    ASSERT_EQ(RunExplode(stream, 1000, &all), kExplodeOk);
    // The 10000 bytes arrive as two blocks of 4096 and a remainder of 1808, which goes out only
    // once the end code is reached.
    EXPECT_EQ(all.m_blocks, (std::vector<uint32_t>{4096, 4096, 10000 - 8192}));
    GatheredOutput refusing;
    refusing.m_refuseAfter = 1;
    EXPECT_EQ(RunExplode(stream, 1000, &refusing), kExplodeOutputRefused);
    GatheredOutput refusingLast;
    // Two blocks are taken and the third, the remainder of 1808 bytes, is refused. That final
    // flush has to report the refusal as well, although all the input has been decoded by then.
    refusingLast.m_refuseAfter = 2;
    EXPECT_EQ(RunExplode(stream, 1000, &refusingLast), kExplodeOutputRefused);
    EXPECT_FALSE(ExplodeInto(stream, 9999, &out));
}

TEST(Explode, RoundTripsOfEveryModeAndWindow) {
    Bytes repeatAcrossWindow = MakeData(DataKind::Random, 4000, 7);
    // A separate copy is needed because a vector must not be given its own range to insert:
    // growing it could invalidate the source iterators. The repeats lie 4000 bytes apart, within
    // reach of the 4096-byte window of 6 bits but beyond the 1024 and 2048 of 4 and 5 bits.
    const Bytes copy = repeatAcrossWindow;
    repeatAcrossWindow.insert(repeatAcrossWindow.end(), copy.begin(), copy.end());
    repeatAcrossWindow.insert(repeatAcrossWindow.end(), copy.begin(), copy.end());
    const struct {
        const char* m_name;
        Bytes m_data;
    } inputs[] = {
        {"one byte", Bytes{'z'}},
        {"text", MakeData(DataKind::Text, 20000)},
        {"zeros", MakeData(DataKind::Zeros, 9000)},
        {"sparse", MakeData(DataKind::Sparse, 12000)},
        {"random", MakeData(DataKind::Random, 5000)},
        {"repeat across the window", repeatAcrossWindow},
    };
    for (uint32_t mode : {0u, 1u}) {
        for (uint32_t bits : {4u, 5u, 6u}) {
            for (const auto& input : inputs) {
                const Bytes stream = ImplodeWriter(mode, bits).Encode(input.m_data);
                Bytes out;
                // The capacity is exactly the size of the data, so a decoder that produced one
                // byte more would fail here.
                ASSERT_TRUE(ExplodeInto(stream, uint32_t(input.m_data.size()), &out))
                    << input.m_name << " mode " << mode << " bits " << bits;
                EXPECT_EQ(out, input.m_data) << input.m_name << " mode " << mode << " bits " << bits;
            }
        }
    }
}

TEST(Explode, ImplodedUnitsAndTypeEight) {
    const Bytes data = MakeData(DataKind::Text, 3000);
    const Bytes stream = ImplodeWriter(1, 5).Encode(data);
    // A stream as long as the data would be taken as stored and copied, and the decoder would not
    // run at all.
    ASSERT_LT(stream.size(), data.size());

    // An imploded file's unit carries no type byte.
    Bytes out(data.size());
    uint32_t length = uint32_t(out.size());
    ASSERT_TRUE(DecompressImploded(out.data(), &length, stream.data(), uint32_t(stream.size())));
    EXPECT_EQ(out, data);

    // In place: the unit at the front of a buffer of the expanded length.
    Bytes buffer = stream;
    buffer.resize(data.size());
    // Set again before each call, since the call writes the produced length into it.
    length = uint32_t(data.size());
    ASSERT_TRUE(DecompressImploded(buffer.data(), &length, buffer.data(), uint32_t(stream.size())));
    EXPECT_EQ(buffer, data);

    // A unit as long as its expanded length is stored, whatever it holds.
    const Bytes stored = MakeData(DataKind::Random, 50);
    Bytes storedOut(50);
    length = 50;
    ASSERT_TRUE(DecompressImploded(storedOut.data(), &length, stored.data(), 50));
    EXPECT_EQ(storedOut, stored);

    // Type 0x08 in front of the stream, through Decompress.
    Bytes unit{0x08};
    unit.insert(unit.end(), stream.begin(), stream.end());
    Bytes viaType(data.size());
    length = uint32_t(data.size());
    ASSERT_TRUE(Decompress(viaType.data(), &length, unit.data(), uint32_t(unit.size())));
    EXPECT_EQ(viaType, data);
}

}  // namespace
}  // namespace System_ArcComp
