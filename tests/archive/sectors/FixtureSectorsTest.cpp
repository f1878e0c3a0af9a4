// The fixture writer's sector files against the formats' own facts, decoded
// here with zlib, bzip2 and the published test vectors rather than with the
// library's readers: the implode vector, the zero-run example, the file key
// golden values, the table layout with and without its checksum entry, the
// checksum rule and the encipherment of table and sectors.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/cipher/ArchiveCipher.h"
#include "testbed/archive/ArchiveFixtureCoders.h"
#include "testbed/archive/ArchiveFixtureSectors.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace {

using namespace KvTest;
using Bytes = std::vector<uint8_t>;
namespace Flags = FixtureFlags;

// Builds sector files with the fixture coders and takes them apart again by hand, so that a
// mistake shared by writer and reader cannot hide. The small helpers make the input, read
// little-endian words and inflate zlib streams. The tests go from single coded units to file keys,
// then to the layout of offset table, sectors and checksums, and last to enciphered files, where
// the table must be deciphered before its offsets can be compared.
uint32_t Get32(const Bytes& bytes, size_t offset) {
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 |
           uint32_t(bytes.at(offset + 2)) << 16 | uint32_t(bytes.at(offset + 3)) << 24;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Blocks of 50 bytes, the first of every three all zeros and the other two letters, so both the
// zlib and the sparse coder have something to shrink. Byte 49 is 0, byte 50 is 'a' + 50 % 13 =
// 'l', and zeros return at byte 150.
Bytes Data(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t((i / 50) % 3 == 0 ? 0 : 'a' + i % 13);
    }
    return bytes;
}

// The size is the room offered to zlib; uncompress overwrites length with what it really produced,
// and the result is cut to that. A stream that yields too little therefore fails the caller's
// comparison.
Bytes Inflate(const Bytes& stream, size_t size) {
    Bytes out(size);
    uLongf length = uLongf(size);
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    out.resize(length);
    return out;
}

TEST(FixtureSectors, CodersMatchThePublishedExamples) {
    // The last two arguments come back as the first two bytes of the stream, 0x00 and 0x04.
    EXPECT_EQ(FixtureCoders::ImplodeStream(Text("AIAIAIAIAIAIA"), 0, 4),
              (Bytes{0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F}));
    EXPECT_EQ(FixtureCoders::EncodeUnit(FixtureMethod::kSparse, Bytes(64, 0), {}),
              (Bytes{0x20, 0x00, 0x00, 0x00, 0x40, 0x3D}));
    // Nothing shrinks five bytes: stored as they are.
    EXPECT_EQ(FixtureCoders::EncodeUnit(FixtureMethod::kZlib, Text("abcde"), {}), Text("abcde"));

    const Bytes data = Data(3000);
    const Bytes bzip = FixtureCoders::EncodeUnit(FixtureMethod::kBzip2, data, {});
    ASSERT_EQ(bzip.at(0), 0x10);
    Bytes out(data.size());
    unsigned int length = unsigned(out.size());
    // The method byte in front is not part of the bzip2 stream, so it is dropped. The copy is also
    // needed because the bzip2 call takes a non-const source pointer.
    Bytes body(bzip.begin() + 1, bzip.end());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                         reinterpret_cast<char*>(body.data()), unsigned(body.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(out, data);
    const Bytes lzma = FixtureCoders::EncodeUnit(FixtureMethod::kLzma, data, {});
    ASSERT_EQ(lzma.at(0), 0x12);
    EXPECT_EQ(lzma.at(1), 0);
    // The property byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
    EXPECT_EQ(lzma.at(2), 0x5D);  // lc 3, lp 0, pb 2
    // The size follows the method byte, one zero byte, the property byte and four bytes of
    // dictionary size: 1 + 1 + 1 + 4 = 7.
    EXPECT_EQ(Get32(lzma, 7), data.size());
}

TEST(FixtureSectors, FileKeysFollowTheGoldenValues) {
    EXPECT_EQ(FixtureSectors::FileKey("Data\\x.bin", 0x200, 1000, 0), 0xE26A6B5Du);
    // The adjusted key adds the position and then xors the file size: 0xE26A6B5D + 0x200 =
    // 0xE26A6D5D, and xor 1000 (0x3E8) gives 0xE26A6EB5.
    EXPECT_EQ(FixtureSectors::FileKey("Data\\x.bin", 0x200, 1000, Flags::kAdjustedKey), 0xE26A6EB5u);
    // The same key as with the folder in front: only the part after the last backslash counts.
    EXPECT_EQ(FixtureSectors::FileKey("x.bin", 0x200, 1000, 0), 0xE26A6B5Du);
}

TEST(FixtureSectors, TablesUnitsAndChecksumsAreLaidOutAsTheFormatSays) {
    const Bytes data = Data(1300);  // three 512-byte sectors, the last 276 bytes
    FixtureSectorOptions options;
    // One method per sector, in order, so each of the three sectors shows a different checksum
    // case.
    options.m_methods = {FixtureMethod::kZlib, FixtureMethod::kPlain, FixtureMethod::kSparse};
    options.m_checksums = FixtureChecksums::kByMethod;
    const FixtureSectors::SectoredFile file =
        FixtureSectors::Build("f", data, 1300, Flags::kCompressed, 0x100, 512, -1, options);
    const std::vector<uint32_t>& t = file.m_offsets;
    // Three sector starts, the end of the last sector and the end of the checksum words. Five
    // words take 20 bytes, which is where the first sector begins.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], 20u);
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(Get32(file.m_stored, 4 * i), t[i]);
    }
    EXPECT_EQ(t[4] - t[3], 12u);  // three plain checksum words
    EXPECT_EQ(t[4], file.m_stored.size());
    const Bytes zlibUnit(file.m_stored.begin() + t[0], file.m_stored.begin() + t[1]);
    ASSERT_EQ(zlibUnit.at(0), 0x02);
    EXPECT_EQ(Inflate(Bytes(zlibUnit.begin() + 1, zlibUnit.end()), 512),
              Bytes(data.begin(), data.begin() + 512));
    // A plain sector carries no method byte, so it takes exactly its 512 bytes.
    EXPECT_EQ(t[2] - t[1], 512u);               // the plain sector
    EXPECT_EQ(Get32(file.m_stored, t[3]), 0u);  // zlib won: no checksum
    const Bytes plain(file.m_stored.begin() + t[1], file.m_stored.begin() + t[2]);
    // The checksum covers the stored bytes, and Adler-32 is started from 0 here, not from zlib's
    // usual 1.
    EXPECT_EQ(Get32(file.m_stored, t[3] + 4), uint32_t(adler32(0, plain.data(), uInt(plain.size()))));
    const Bytes sparse(file.m_stored.begin() + t[2], file.m_stored.begin() + t[3]);
    EXPECT_EQ(sparse.at(0), 0x20);
    // The slice starts at the method byte, so the checksum takes that byte in as well.
    EXPECT_EQ(Get32(file.m_stored, t[3] + 8), uint32_t(adler32(0, sparse.data(), uInt(sparse.size()))));

    options.m_checksums = FixtureChecksums::kNone;
    options.m_checksumEntry = false;
    const FixtureSectors::SectoredFile shorter =
        FixtureSectors::Build("f", data, 1300, Flags::kCompressed, 0x100, 512, -1, options);
    // Without the checksum entry the table is three starts and one end, 4 * 4 = 16 bytes, and the
    // last offset is the end of the file.
    ASSERT_EQ(shorter.m_offsets.size(), 4u);
    EXPECT_EQ(shorter.m_offsets[0], 16u);
    EXPECT_EQ(shorter.m_offsets[3], shorter.m_stored.size());
}

TEST(FixtureSectors, EncipheredFilesUseTheTableKeyAndOneKeyPerSector) {
    const Bytes data = Data(1300);
    FixtureSectorOptions options;
    options.m_methods = {FixtureMethod::kPlain};
    // Once with the plain file key and once with the key adjusted by position and size; the rest
    // of the scheme is the same for both.
    for (uint32_t flags :
         {uint32_t(Flags::kEnciphered), uint32_t(Flags::kEnciphered | Flags::kAdjustedKey)}) {
        const FixtureSectors::SectoredFile file = FixtureSectors::Build(
            "Data\\x.bin", data, 1300, Flags::kCompressed | flags, 0x200, 512, -1, options);
        const uint32_t key = FixtureSectors::FileKey("Data\\x.bin", 0x200, 1300, flags);
        Bytes stored = file.m_stored;
        // The table is enciphered with the file key less one. Its 20 bytes are the five words, and
        // they are deciphered in place in a copy of the stored bytes.
        System_Vessa::DecryptBlock(stored.data(), 20, key - 1);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(Get32(stored, 4 * i), file.m_offsets[i]);
        }
        for (uint32_t s = 0; s < 3; ++s) {
            const uint32_t start = file.m_offsets[s];
            const uint32_t length = file.m_offsets[s + 1] - start;
            // Each sector has a key of its own, the file key plus its number, and is deciphered
            // separately. The plain method keeps the lengths at 512, 512 and 276 bytes, so the
            // result can be compared with the input directly.
            System_Vessa::DecryptBlock(stored.data() + start, length, key + s);
            EXPECT_EQ(Bytes(stored.begin() + start, stored.begin() + start + length),
                      Bytes(data.begin() + 512 * s, data.begin() + 512 * s + length));
        }
    }
}

}  // namespace
