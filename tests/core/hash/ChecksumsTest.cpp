// CRC-32 and Adler-32 adapters: check values, continuation, the Adler-32
// start of 0 that the archive's checksums use, and empty input.
#include "core/hash/Checksums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace Korvanta::Hash {
namespace {

TEST(Checksums, CRC32CheckValueAndContinuation) {
    const std::string check = "123456789";
    EXPECT_EQ(CRC32(check.data(), check.size()), 0xcbf43926u);
    EXPECT_EQ(CRC32(check.data() + 4, 5, CRC32(check.data(), 4)), 0xcbf43926u);
    EXPECT_EQ(CRC32(nullptr, 0), 0u);
    EXPECT_EQ(CRC32(nullptr, 0, 0x12345678), 0x12345678u);
}

TEST(Checksums, Adler32StartsFromZeroByDefault) {
    const std::string text = "Wikipedia";
    // 0x11e60398 is the usual value, which starts from 1; from 0 the low
    // half lacks that 1 and the high half the length 9.
    EXPECT_EQ(Adler32(text.data(), text.size(), 1), 0x11e60398u);
    EXPECT_EQ(Adler32(text.data(), text.size()), 0x11dd0397u);
    EXPECT_EQ(Adler32(text.data() + 3, 6, Adler32(text.data(), 3)), 0x11dd0397u);
    EXPECT_EQ(Adler32(nullptr, 0), 0u);
    EXPECT_EQ(Adler32(nullptr, 0, 0xabcd1234), 0xabcd1234u);
    const std::string zeros(100, '\0');
    EXPECT_EQ(Adler32(zeros.data(), zeros.size()), 0u);  // stored as 0xFFFFFFFF by the archive's callers
}

// zlib's own functions are the reference: every length up to a few blocks
// of the vectorised loops, from the start values the system uses (0 for the
// archive's sector checksums, 1 and 0 for new checksums, and a running value).
TEST(Checksums, ValuesAreZlibsForEveryLengthAndStart) {
    std::vector<uint8_t> data(70000);
    std::mt19937 random(5);
    for (uint8_t& byte : data) {
        byte = uint8_t(random());
    }
    std::fill(data.begin() + 40000, data.begin() + 50000, 0xFF);  // the largest sums
    const uint32_t running = uint32_t(adler32(1, data.data(), 1000));
    const uint32_t runningCrc = uint32_t(crc32(0, data.data(), 1000));
    std::vector<size_t> lengths;
    for (size_t length = 1; length <= 300; ++length) {
        lengths.push_back(length);
    }
    for (size_t length : {1023u, 4096u, 5552u, 5553u, 65536u, 70000u}) {
        lengths.push_back(length);
    }
    for (size_t length : lengths) {
        for (size_t offset : {size_t(0), size_t(3)}) {
            if (offset + length > data.size()) {
                continue;
            }
            const uint8_t* p = data.data() + offset;
            for (uint32_t start : {0u, 1u, running}) {
                ASSERT_EQ(Adler32(p, length, start), uint32_t(adler32_z(start, p, length)))
                    << length << " +" << offset << " from " << start;
            }
            for (uint32_t start : {0u, runningCrc}) {
                ASSERT_EQ(CRC32(p, length, start), uint32_t(crc32_z(start, p, length)))
                    << length << " +" << offset << " from " << start;
            }
        }
    }
}

}  // namespace
}  // namespace Korvanta::Hash
