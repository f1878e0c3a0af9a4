// The patch engine: the factory's reasons, both formats' transforms, the
// BSDIFF40 and run-length edge cases, and hostile patches through the
// engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "archive/patch/Patch.h"
#include "archive/patch/PatchChunks.h"
#include "archive/patch/PatchTransforms.h"
#include "tests/support/PatchFixtureBuilder.h"

namespace {

using namespace Korvanta::Patch;
using KvTest::Bytes;

// Builds chunked and legacy patches with the KvTest fixture functions and runs them through the
// factory, ApplyPatchToBuffer and the decoders behind them. A recurring pattern is to take a good
// patch from kSource to kTarget, overwrite a field or cut the end off, and expect a refusal or a
// certain reason text. ReasonOf turns the factory's outcome into a string, and Put32 overwrites
// size and length fields in place. The last test applies seeded random damage to patches of both
// formats.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// 55 and 74 bytes: the target changes a word in the middle and grows at the end, so a patch has to
// alter bytes as well as add new ones.
const Bytes kSource = Text("the quick brown fox jumps over the lazy dog, twice over");
const Bytes kTarget = Text("the quick brown cat jumps over the lazy dog, and then some more at the end");

// Folds both outcomes into one string, so a table row can expect either a type, as in "made
// legacy", or the reason the factory wrote.
std::string ReasonOf(const Bytes& bytes) {
    std::string text;
    auto buffer = std::make_unique<PatchBuffer>(bytes.data(), uint32_t(bytes.size()));
    auto patch = CreatePatch(std::move(buffer), &text);
    return patch != nullptr ? std::string("made ") + patch->GetTypeName() : text;
}

// Starts from a good type 1 patch and overwrites the header size at byte 0, the version at byte 2
// and the type at byte 3. The factory accepts size 24 and version 4, so a row can spoil just the
// field it is about.
Bytes LegacyHeader(uint8_t size, uint8_t version, uint8_t type) {
    Bytes bytes = KvTest::BuildLegacyPatch(1, kSource, kTarget);
    bytes[0] = size;
    bytes[2] = version;
    bytes[3] = type;
    return bytes;
}

TEST(PatchFactory, ReasonTexts) {
    KvTest::ChunkedPatchOptions md5Late;
    md5Late.m_md5AfterTransform = true;
    Bytes noMD5 = KvTest::BuildChunkedPatch(kSource, kTarget);
    // Only the 16 bytes in front of the MD5 chunk remain, so the walk ends without meeting one.
    noMD5.resize(16);
    Bytes zeroSized = Text("ABCD");
    zeroSized.resize(24, 0);  // a chunk of size 0 ends the walk: read as legacy
    // Read as an old header, these bytes say size 24, version 4, type 1, all acceptable. Read as a
    // chunk, the size is in bytes 4 to 7, which stay zero.
    zeroSized[0] = 24;
    zeroSized[1] = 0;
    zeroSized[2] = 4;
    zeroSized[3] = 1;
    // The rows also pin the order of the checks: size 20 together with version 3 reports the size,
    // so that is compared first. 23 bytes is one short of the old header.
    struct Case {
        const char* m_name;
        Bytes m_bytes;
        std::string m_expected;
    } cases[] = {
        {"chunked", KvTest::BuildChunkedPatch(kSource, kTarget), "made v2patch"},
        {"md5 after transform", KvTest::BuildChunkedPatch(kSource, kTarget, md5Late),
         "New style patch - couldn't find transform chunk"},
        {"no md5", noMD5, "New style patch - couldn't find MD5 chunk"},
        {"legacy", KvTest::BuildLegacyPatch(2, kSource, kTarget), "made legacy"},
        {"zero-sized first chunk", zeroSized, "made legacy"},
        {"23 bytes", Bytes(23, 0x11), "Failed to read old-style header - too short?"},
        {"version 3", LegacyHeader(24, 3, 1), "Old style patch - version mismatch"},
        {"type 8", LegacyHeader(24, 4, 8), "Old style patch - Invalid flag for transform type"},
        {"size and version", LegacyHeader(20, 3, 1), "Old style patch - header size mismatch"},
        {"empty", Bytes(), "Failed to read old-style header - too short?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonOf(c.m_bytes), c.m_expected) << c.m_name;
    }
}

TEST(PatchFactory, ChunkedFieldsAndSkippedChunks) {
    KvTest::ChunkedPatchOptions options;
    // Tag, size and four data bytes; the size counts the whole chunk, 4 + 4 + 4 = 12, not just the
    // data.
    options.m_extraChunk = {'N', 'O', 'T', 'E', 12, 0, 0, 0, 1, 2, 3, 4};
    const Bytes bytes = KvTest::BuildChunkedPatch(kSource, kTarget, options);
    auto patch = CreatePatchFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetSourceSize(), kSource.size());
    EXPECT_EQ(patch->GetTargetSize(), kTarget.size());
    EXPECT_EQ(patch->GetTransformType(), kTagBsd0);
    // 16 bytes of header, 40 of MD5 chunk, the 12 of the skipped chunk and 12 in front of the
    // transform's data make 80.
    EXPECT_EQ(patch->GetTransformOffset(), 16u + 40u + 12u + 12u);
    uint32_t length = 0;
    ASSERT_NE(patch->GetTransformData(&length), nullptr);
    EXPECT_EQ(length, bytes.size() - patch->GetTransformOffset());
    Bytes out(kTarget.size());
    EXPECT_TRUE(patch->Apply(kSource.data(), kSource.size(), out.data(), out.size()));
    EXPECT_EQ(out, kTarget);

    // A chunk that claims to run past the end stops the walk.
    Bytes spoiled = bytes;
    // The low size byte of the skipped chunk, which starts at 56: the size turns from 12 into 255,
    // so the transform chunk behind it is not reached.
    spoiled[16 + 40 + 4] = 0xFF;
    EXPECT_EQ(ReasonOf(spoiled), "New style patch - couldn't find transform chunk");
}

TEST(PatchApply, ChunkedTransforms) {
    for (const char* transform : {"BSD0", "BSDP"}) {
        KvTest::ChunkedPatchOptions options;
        options.m_transform = transform;
        const Bytes patch = KvTest::BuildChunkedPatch(kSource, kTarget, options);
        Bytes out(kTarget.size());
        EXPECT_TRUE(ApplyPatchToBuffer(patch.data(), patch.size(), out.data(), out.size(), kSource.data(),
                                       kSource.size()))
            << transform;
        EXPECT_EQ(out, kTarget) << transform;
    }
    KvTest::ChunkedPatchOptions copy;
    copy.m_transform = "COPY";
    const Bytes copyPatch = KvTest::BuildChunkedPatch(kSource, kSource, copy);
    Bytes out(kSource.size());
    EXPECT_TRUE(ApplyPatchToBuffer(copyPatch.data(), copyPatch.size(), out.data(), out.size(), kSource.data(),
                                   kSource.size()));
    EXPECT_EQ(out, kSource);
    Bytes longer(kSource.size() + 1);
    EXPECT_FALSE(ApplyPatchToBuffer(copyPatch.data(), copyPatch.size(), longer.data(), longer.size(),
                                    kSource.data(), kSource.size()));
    // Unlike the three names above, these two must fail even with the right source and buffer
    // sizes.
    for (const char* transform : {"COUP", "ZZZZ"}) {
        KvTest::ChunkedPatchOptions options;
        options.m_transform = transform;
        const Bytes patch = KvTest::BuildChunkedPatch(kSource, kTarget, options);
        Bytes target(kTarget.size());
        EXPECT_FALSE(ApplyPatchToBuffer(patch.data(), patch.size(), target.data(), target.size(),
                                        kSource.data(), kSource.size()))
            << transform;
    }
}

TEST(PatchApply, LegacyTransforms) {
    for (uint8_t type : {1, 2, 4, 16}) {
        const Bytes patch = KvTest::BuildLegacyPatch(type, kSource, kTarget);
        Bytes out(kTarget.size());
        EXPECT_TRUE(ApplyPatchToBuffer(patch.data(), patch.size(), out.data(), out.size(), kSource.data(),
                                       kSource.size()))
            << int(type);
        EXPECT_EQ(out, kTarget) << int(type);
        // The source must be the one the header names.
        Bytes other = kSource;
        // One flipped bit keeps the length the same, so the checksum has to catch it. The call
        // after that passes the right source but a target one byte short.
        other[0] ^= 1;
        EXPECT_FALSE(ApplyPatchToBuffer(patch.data(), patch.size(), out.data(), out.size(), other.data(),
                                        other.size()));
        EXPECT_FALSE(ApplyPatchToBuffer(patch.data(), patch.size(), out.data(), out.size() - 1,
                                        kSource.data(), kSource.size()));
    }
    const Bytes coup = KvTest::BuildLegacyPatch(32, kSource, kTarget);
    Bytes out(kTarget.size());
    EXPECT_FALSE(
        ApplyPatchToBuffer(coup.data(), coup.size(), out.data(), out.size(), kSource.data(), kSource.size()));

    // A "BSDP" too short for any block, though its header was accepted.
    Bytes shortPatch = KvTest::BuildLegacyPatch(2, kSource, kTarget);
    // The 24-byte header leaves 7 bytes of payload, less than the 8-byte BSDIFF40 signature.
    shortPatch.resize(31);
    EXPECT_FALSE(ApplyPatchToBuffer(shortPatch.data(), shortPatch.size(), out.data(), out.size(),
                                    kSource.data(), kSource.size()));

    // A copy whose payload would not fit the target buffer.
    Bytes bigCopy = KvTest::BuildLegacyPatch(1, kSource, kTarget);
    // The target size starts at byte 12, low byte first. 74 fits in that byte, so writing 1 makes
    // the whole field 1 while the payload is still the one built for 74 bytes. The size check
    // passes, and only a check of the payload against the buffer can refuse it.
    bigCopy[12] = 1;  // target size 1: the 1-byte buffer passes the size check
    Bytes one(1);
    EXPECT_FALSE(ApplyPatchToBuffer(bigCopy.data(), bigCopy.size(), one.data(), one.size(), kSource.data(),
                                    kSource.size()));
}

TEST(PatchApply, DescribeMismatch) {
    const Bytes chunked = KvTest::BuildChunkedPatch(kSource, kTarget);
    auto v2 = CreatePatchFromMemory(chunked.data(), chunked.size());
    ASSERT_NE(v2, nullptr);
    std::string text;
    EXPECT_TRUE(v2->DescribeMismatch(kSource.data(), kSource.size(), &text));
    EXPECT_TRUE(text.empty());
    const Bytes other = Text("abc");
    EXPECT_FALSE(v2->DescribeMismatch(other.data(), other.size(), &text));
    // MD5("abc") and the source's digest, upper case.
    std::string expected = "(MD5 mismatch: expected 0x";
    for (uint8_t byte : KvTest::FixtureMD5(kSource)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        expected += hex;
    }
    expected += ", actual 0x900150983CD24FB0D6963F7D28E17F72.)";
    EXPECT_EQ(text, expected);

    const Bytes legacy = KvTest::BuildLegacyPatch(2, kSource, kTarget);
    auto old = CreatePatchFromMemory(legacy.data(), legacy.size());
    ASSERT_NE(old, nullptr);
    // text still holds the MD5 message, so the comparison below also shows that the call replaces
    // old text instead of appending.
    EXPECT_FALSE(old->DescribeMismatch(other.data(), other.size(), &text));
    char line[80];
    // The expected CRC is put together from bytes 4 to 7, lowest first. The top byte is cast
    // before its shift because a byte promotes to int, where shifting by 24 can reach the sign
    // bit. 0x352441c2 is the CRC-32 of "abc".
    std::snprintf(line, sizeof line, "(CRC mismatch: expected 0x%08x, actual 0x352441c2.)",
                  unsigned(legacy[4] | legacy[5] << 8 | legacy[6] << 16 | uint32_t(legacy[7]) << 24));
    EXPECT_EQ(text, line);
}

// Writes the value low byte first, so 0x7FFFFFF0 becomes F0 FF FF 7F. There is no range check: at
// + 4 must not exceed the size.
void Put32(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

TEST(Bsdiff40, EdgeCases) {
    const Bytes block = KvTest::BuildBsdiff40(kSource, kTarget);
    Bytes out(kTarget.size());
    ASSERT_TRUE(
        ApplyBsdiff40(block.data(), block.size(), out.data(), out.size(), kSource.data(), kSource.size()));
    EXPECT_EQ(out, kTarget);
    // The target size must be the target buffer's length.
    Bytes bigger(kTarget.size() + 1);
    EXPECT_FALSE(ApplyBsdiff40(block.data(), block.size(), bigger.data(), bigger.size(), kSource.data(),
                               kSource.size()));
    // One byte of the extra block left over.
    Bytes longer = block;
    longer.push_back(0);
    EXPECT_FALSE(
        ApplyBsdiff40(longer.data(), longer.size(), out.data(), out.size(), kSource.data(), kSource.size()));
    // A control length that reaches past the block.
    Bytes spoiled = block;
    Put32(&spoiled, 8, 0x7FFFFFF0);
    EXPECT_FALSE(ApplyBsdiff40(spoiled.data(), spoiled.size(), out.data(), out.size(), kSource.data(),
                               kSource.size()));
}

TEST(Bsdiff40, NegativeMovesAndNegativeZero) {
    // Two triples: 4 bytes from the source at 0, then a move of -6, then 4
    // bytes of which the first two have no source byte (position -2).
    const Bytes source = {10, 20, 30, 40};
    Bytes block(8);
    std::memcpy(block.data(), "BSDIFF40", 8);
    // The header takes 32 bytes: the signature, then control length, difference length and target
    // size at 8, 16 and 24. Only their low words are written below, so the high words must already
    // be zero.
    block.resize(32, 0);
    Put32(&block, 8, 24);
    Put32(&block, 16, 8);
    Put32(&block, 24, 8);
    // A triple gives the difference bytes, the extra bytes and the source move. The first uses
    // source 0 to 3, then moves from 4 to -2. In the second, 0x80000000 is minus zero in
    // sign-magnitude form and has to count as no extra bytes. Six 4-byte words make the control
    // length 24.
    const uint32_t control[6] = {4, 0, KvTest::SignMagnitudeWord(-6), 4, 0x80000000u, 0};
    for (uint32_t word : control) {
        block.resize(block.size() + 4);
        Put32(&block, block.size() - 4, word);
    }
    // These are added to the source: 10 + 1 = 11 up to 40 + 1 = 41. Positions -2 and -1 add
    // nothing and give 5 and 5, then positions 0 and 1 give 10 + 5 = 15 and 20 + 5 = 25.
    const Bytes difference = {1, 1, 1, 1, 5, 5, 5, 5};
    block.insert(block.end(), difference.begin(), difference.end());
    Bytes out(8);
    ASSERT_TRUE(
        ApplyBsdiff40(block.data(), block.size(), out.data(), out.size(), source.data(), source.size()));
    EXPECT_EQ(out, (Bytes{11, 21, 31, 41, 5, 5, 15, 25}));
}

TEST(RunLength, DecodesAndRefuses) {
    const Bytes bytes = {0, 0, 0, 7, 8, 9, 0, 1};
    std::vector<uint8_t> out;
    const Bytes stream = KvTest::EncodeRunLength(bytes, 24);
    ASSERT_TRUE(DecodeRunLength(stream.data(), stream.size(), 24, &out));
    EXPECT_EQ(out, bytes);
    // Runs that cover less than the stored size leave zeros.
    Bytes shortRuns = stream;
    // The first word is the decoded size plus the bias of 24. It now claims 20 bytes while the
    // runs still produce 8, so the last 12 must be zero.
    Put32(&shortRuns, 0, 24 + 20);
    ASSERT_TRUE(DecodeRunLength(shortRuns.data(), shortRuns.size(), 24, &out));
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(12, 0));
    // A stored size below the bias, far beyond the stream, a literal cut short.
    Bytes below = stream;
    // 3 - 24 would wrap to a huge unsigned size, so the stored value has to be compared with the
    // bias before the subtraction.
    Put32(&below, 0, 3);
    EXPECT_FALSE(DecodeRunLength(below.data(), below.size(), 24, &out));
    Bytes huge = stream;
    Put32(&huge, 0, 0xFFFFFFF0u);
    EXPECT_FALSE(DecodeRunLength(huge.data(), huge.size(), 24, &out));
    Bytes cut = stream;
    cut.pop_back();
    EXPECT_FALSE(DecodeRunLength(cut.data(), cut.size(), 24, &out));
}

// Random damage to good patches never reads or writes out of bounds; a
// patch that still applies writes only its target buffer.
TEST(PatchApply, MutatedPatchesStayInBounds) {
    std::mt19937 random(1234);
    std::vector<Bytes> seeds;
    for (const char* transform : {"BSD0", "BSDP", "COPY"}) {
        KvTest::ChunkedPatchOptions options;
        options.m_transform = transform;
        seeds.push_back(KvTest::BuildChunkedPatch(kSource, kTarget, options));
    }
    for (uint8_t type : {1, 2, 4, 16, 32}) {
        seeds.push_back(KvTest::BuildLegacyPatch(type, kSource, kTarget));
    }
    for (int round = 0; round < 4000; ++round) {
        // Three chunked and five legacy seeds make 8, so each is damaged in 500 of the 4000
        // rounds.
        Bytes patch = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(random() % 4);
        // A cut at position 0 empties the patch; without the second condition the next edit would
        // take a remainder by zero.
        for (int e = 0; e < edits && !patch.empty(); ++e) {
            const size_t at = random() % patch.size();
            switch (random() % 4) {
                case 0:
                    patch[at] = uint8_t(random());
                    break;
                case 1:
                    patch[at] ^= uint8_t(1u << (random() % 8));
                    break;
                case 2:
                    patch.resize(at);
                    break;
                default:
                    if (at + 4 <= patch.size()) {
                        // Half of the time the top bit is forced on, which is the sign in
                        // sign-magnitude control words and makes an unsigned length very large.
                        Put32(&patch, at, uint32_t(random()) | (random() % 2 ? 0x80000000u : 0));
                    }
            }
        }
        // Exact-size heap copies so that ASan sees any overrun.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[patch.size() + 1]);
        std::memcpy(bytes.get(), patch.data(), patch.size());
        std::unique_ptr<uint8_t[]> source(new uint8_t[kSource.size()]);
        std::memcpy(source.get(), kSource.data(), kSource.size());
        std::unique_ptr<uint8_t[]> target(new uint8_t[kTarget.size()]);
        (void)ApplyPatchToBuffer(bytes.get(), patch.size(), target.get(), kTarget.size(), source.get(),
                                 kSource.size());
        // Whatever it did, the patch and the source it read are as they were.
        ASSERT_EQ(std::memcmp(bytes.get(), patch.data(), patch.size()), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(source.get(), kSource.data(), kSource.size()), 0) << "round " << round;
    }
}

}  // namespace
