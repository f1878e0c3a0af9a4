// CRC-32 and Adler-32 adapters: check values, continuation, the Adler-32
// start of 0 that the archive's checksums use, and empty input.
#include "core/hash/Checksums.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace Korvanta::Hash
