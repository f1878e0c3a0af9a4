// The key record attached to an archive with ArcFileSetAuthenticationKey.
#include "archive/signature/AuthenticationKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"

namespace {

using Korvanta::Vessa::AuthenticationKey;

// Checks the key record on its own and then as attached to an open archive. The first test fills
// an AuthenticationKey directly and watches the sizes of its buffers. The second goes through the
// archive API, looks up the record behind the handle and reads the key from it. Its steps depend
// on order: open, set, replace, close, then one more set on the closed handle.
TEST(AuthenticationKeyTest, StartsAtInlineCapacitiesAndGrowsForLongValues) {
    AuthenticationKey key;
    EXPECT_EQ(key.Exponent().Size(), 4u);
    EXPECT_EQ(key.Modulus().Size(), 256u);
    EXPECT_EQ(key.Second().Size(), 256u);
    EXPECT_EQ(key.Name(), "");

    const uint8_t exponent[3] = {1, 0, 1};
    // 300 bytes exceed the 256 of the inline capacity, so the modulus has to leave inline storage,
    // while 3 and 2 bytes fit theirs.
    std::vector<uint8_t> modulus(300, 0xAB);
    const uint8_t second[2] = {7, 8};
    ASSERT_TRUE(key.Assign(exponent, 3, modulus.data(), modulus.size(), second, 2, "maker"));
    EXPECT_EQ(key.Exponent().Size(), 3u);
    EXPECT_FALSE(key.Modulus().IsInline());
    EXPECT_EQ(std::memcmp(key.Modulus().Data(), modulus.data(), modulus.size()), 0);
    EXPECT_EQ(key.Second().Data()[1], 8);
    EXPECT_EQ(key.Name(), "maker");

    // A refused Assign does not keep the earlier value: neither "maker" nor "x" is left as the
    // name.
    EXPECT_FALSE(key.Assign(nullptr, 4, nullptr, 0, nullptr, 0, "x"));  // a length without bytes
    EXPECT_EQ(key.Name(), "");
}

TEST(AuthenticationKeyTest, AttachedToAnOpenArchiveAndReplacedInPlace) {
    KvTest::TempDir dir;
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("a.txt", std::vector<uint8_t>(10, 1));
    writer.WriteFile(dir / "a.vsa");
    ArchiveHandle handle = 0;
    ASSERT_TRUE(ArcFileOpenArchive((dir / "a.vsa").c_str(), 0, 0, &handle));
    const uint32_t low = ArchiveHandleLow(handle);
    const uint32_t high = ArchiveHandleHigh(handle);

    const uint8_t value[4] = {1, 2, 3, 4};
    ASSERT_TRUE(
        ArcFileSetAuthenticationKey(MakeArchiveHandle(low, high), value, 4, value, 4, value, 4, "first"));
    ArchiveRecord* record = GetArchivePtr(low, high, false);
    ASSERT_NE(record, nullptr);
    AuthenticationKey* key = record->m_authenticationKey.Get();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Name(), "first");
    // A null pointer is accepted here because its length is 0; the modulus becomes empty instead
    // of keeping its 4 bytes.
    ASSERT_TRUE(ArcFileSetAuthenticationKey(MakeArchiveHandle(low, high), value, 2, nullptr, 0, nullptr, 0,
                                            "second"));
    EXPECT_EQ(record->m_authenticationKey.Get(), key);  // the same record, refilled
    EXPECT_EQ(key->Name(), "second");
    EXPECT_EQ(key->Modulus().Size(), 0u);
    EXPECT_TRUE(ArcFileCloseArchive(MakeArchiveHandle(low, high)));  // deleted with the archive record

    // From here only the handle's two halves may be used, since record and key went with the
    // close.
    EXPECT_FALSE(
        ArcFileSetAuthenticationKey(MakeArchiveHandle(low, high), value, 4, value, 4, value, 4, "gone"));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
}

}  // namespace
