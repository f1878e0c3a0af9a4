// The strong signature check on fixture archives signed with the tests' own
// RSA key, the signature computed with OpenSSL from the format's rules:
// authenticated archives, changed bytes, tails and extra texts, keys and
// signatures that must never pass, and the fallback of the plain check.
#include "archive/ArcFile.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/signature/SignatureKey.h"
#include "core/error/ErrorState.h"
#include "core/memory/Buffers.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/SignatureFixture.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds an archive in memory, signs it, writes it to a file of its own and opens it through the
// public API, so that tests can change single bytes between signing and opening. BuildArchive sets
// m_base and m_size, and the tests compute every offset in the file from these two. The signature
// tail begins at m_base + m_size, with 4 tag bytes followed by the signature, lowest byte first.
// Open collects the handles and TearDown closes them.
class StrongSignatureTest : public ::testing::Test {
protected:
    // A fixture archive placed behind 512 bytes of other data; returns the
    // whole file and leaves the archive's offset and size in the members.
    Bytes BuildArchive() {
        ArchiveFixtureWriter writer;
        writer.SetArchiveOffset(512);
        writer.AddFile("Data\\one.txt", Bytes(3000, 'x'));
        writer.AddFile("two.bin", Bytes{1, 2, 3, 4, 5});
        Bytes file = writer.Build();
        m_base = writer.Layout().m_archiveOffset;
        m_size = writer.Layout().m_archiveSize;
        return file;
    }

    // The signature covers the archive's own bytes followed by the extra text. The text is signed
    // but not written to the file, so a checker has to supply the same text again.
    Bytes SignedArchive(const std::string& extra = "", const SignatureTestKey& key = TestSigningKey()) {
        Bytes file = BuildArchive();
        Bytes covered(file.begin() + ptrdiff_t(m_base), file.begin() + ptrdiff_t(m_base + m_size));
        covered.insert(covered.end(), extra.begin(), extra.end());
        const Bytes tail = SignWithOpenSSL(covered, key);
        // Cuts off whatever follows the archive, because the tail has to start exactly where the
        // archive ends.
        file.resize(m_base + m_size);
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    }

    // The counter gives each file its own name, so several archives can be open in one test. The
    // stream is a temporary, closed at the end of its statement, so the bytes are written before
    // the archive is opened.
    ArchiveHandle Open(const Bytes& file) {
        const std::string path = m_dir / ("archive" + std::to_string(m_count++) + ".vsa");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        ArchiveHandle handle = 0;
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle));
        m_open.push_back(handle);
        return handle;
    }

    // Runs the strong check with the tests' 2048-bit key unless told otherwise. A null modulus or
    // exponent is passed on as a null pointer with length 0, which lets tests leave out one half
    // of the key or both.
    int32_t Check(ArchiveHandle handle, const char* extra = nullptr,
                  const Bytes* modulus = &TestSigningKey().m_modulus,
                  const Bytes* exponent = &TestSigningKey().m_exponent) {
        int32_t result = -1;
        const bool ok = ArcFileAuthenticateArchiveEx(
            handle, &result, modulus ? modulus->data() : nullptr, modulus ? modulus->size() : 0,
            exponent ? exponent->data() : nullptr, exponent ? exponent->size() : 0, extra);
        // The return value has to be true for the authenticated result and false for the others,
        // so each call of this helper tests that too.
        EXPECT_EQ(ok, result == kArcFileAuthAuthenticated);
        return result;
    }

    void TearDown() override {
        for (ArchiveHandle handle : m_open) {
            ArcFileCloseArchive(handle);
        }
        // The default key outlives a single test; without the reset, a key set by one test would
        // still be in force in the next.
        Korvanta::Vessa::ResetDefaultSignatureKey();
    }

    TempDir m_dir;
    uint64_t m_base = 0;
    uint64_t m_size = 0;
    int m_count = 0;
    std::vector<ArchiveHandle> m_open;
};

TEST_F(StrongSignatureTest, SignedArchivesAuthenticateAndChangedOnesDoNot) {
    const Bytes signedFile = SignedArchive();
    EXPECT_EQ(Check(Open(signedFile)), kArcFileAuthAuthenticated);
    // Bytes before the archive's base are not covered.
    Bytes before = signedFile;
    // Byte 10 lies in the 512 bytes placed before the archive.
    before[10] ^= 1;
    EXPECT_EQ(Check(Open(before)), kArcFileAuthAuthenticated);

    struct Flip {
        const char* what;
        size_t offset;
    };
    // With a 256-byte signature, the tail takes tail to tail + 259: the tag in the first 4 bytes,
    // then the signature. So tail + 100 is inside the signature and tail + 259 is its most
    // significant byte, the last of the file.
    const size_t tail = m_base + m_size;
    for (const Flip& flip :
         {Flip{"archive byte", size_t(m_base + m_size / 2)}, Flip{"last archive byte", tail - 1},
          Flip{"signature byte", tail + 100}, Flip{"top signature byte", tail + 259}}) {
        Bytes changed = signedFile;
        changed[flip.offset] ^= 0x20;
        // Cleared in each round, so that an error left by the round before cannot satisfy the
        // check below.
        Korvanta::Vessa::SetLastError(0);
        EXPECT_EQ(Check(Open(changed)), kArcFileAuthNotAuthenticated) << flip.what;
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_AUTHENTICATED) << flip.what;
    }
    // The tag's bytes in another order.
    Bytes sign = signedFile;
    // Only the 4 tag bytes change; the signature behind them is still the right one.
    std::memcpy(sign.data() + tail, "SIGN", 4);
    EXPECT_EQ(Check(Open(sign)), kArcFileAuthNotAuthenticated);
}

// The check is written for a modulus of any length: its tail is the tag and
// as many signature bytes as the modulus has.
TEST_F(StrongSignatureTest, KeysOfOtherSizesAuthenticateTheirOwnTails) {
    for (int bits : {1024, 3072}) {
        const SignatureTestKey& key = TestSigningKey(bits);
        const Bytes signedFile = SignedArchive("", key);
        // 1024 bits give a tail of 4 + 128 = 132 bytes, 3072 bits one of 4 + 384 = 388.
        ASSERT_EQ(signedFile.size(), m_base + m_size + 4 + size_t(bits) / 8);
        const ArchiveHandle handle = Open(signedFile);
        EXPECT_EQ(Check(handle, nullptr, &key.m_modulus, &key.m_exponent), kArcFileAuthAuthenticated) << bits;
        // The 2048-bit key expects a tail of 260 bytes, which neither file has. The test only
        // demands that the check does not pass, not which of the other results it gives.
        EXPECT_NE(Check(handle), kArcFileAuthAuthenticated) << bits;
        Bytes changed = signedFile;
        changed[size_t(m_base + m_size / 2)] ^= 0x20;
        EXPECT_EQ(Check(Open(changed), nullptr, &key.m_modulus, &key.m_exponent), kArcFileAuthNotAuthenticated)
            << bits;
    }
}

TEST_F(StrongSignatureTest, ExtraTextsAndMissingTails) {
    const ArchiveHandle withExtra = Open(SignedArchive("build 42"));
    EXPECT_EQ(Check(withExtra, "build 42"), kArcFileAuthAuthenticated);
    EXPECT_EQ(Check(withExtra, "build 43"), kArcFileAuthNotAuthenticated);
    // Without the text only the archive's bytes are hashed, which is not what was signed.
    EXPECT_EQ(Check(withExtra, nullptr), kArcFileAuthNotAuthenticated);

    const ArchiveHandle plain = Open(SignedArchive());
    // No text and an empty text add no bytes to the hash, so they have to give the same answer.
    EXPECT_EQ(Check(plain, nullptr), Check(plain, ""));
    EXPECT_EQ(Check(plain, ""), kArcFileAuthAuthenticated);

    // A file that ends where the archive ends has no tail: the check cannot run.
    Bytes bare = BuildArchive();
    bare.resize(m_base + m_size);
    const ArchiveHandle bareHandle = Open(bare);
    Korvanta::Vessa::SetLastError(0);
    EXPECT_EQ(Check(bareHandle), kArcFileAuthNotChecked);
    // A check that cannot run leaves the last error alone, unlike a failed one, which sets
    // ARCFILE_ERROR_NOT_AUTHENTICATED.
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), 0);

    int32_t result = -1;
    EXPECT_FALSE(ArcFileAuthenticateArchiveEx(0x1234, &result, nullptr, 0, nullptr, 0, nullptr));
    // The result is written even for a handle that names no archive, so callers do not read their
    // old value.
    EXPECT_EQ(result, kArcFileAuthNotChecked);
}

TEST_F(StrongSignatureTest, KeysAndSignaturesThatCouldBeForgedNeverPass) {
    const Bytes file = SignedArchive();
    const ArchiveHandle handle = Open(file);
    const Bytes& n = TestSigningKey().m_modulus;
    Bytes even = n;
    // Keys are stored lowest byte first: clearing bit 0 of byte 0 makes the modulus even, and byte
    // 255, cleared below, is the top one.
    even[0] &= 0xFE;
    Bytes shortModulus(n.begin(), n.begin() + 128);
    Bytes topless = n;
    topless[255] = 0;
    const Bytes one{1, 0, 0, 0};
    const Bytes two{2, 0, 0, 0};
    struct Case {
        const char* what;
        const Bytes* modulus;
        const Bytes* exponent;
    };
    // Half a key is refused and not completed from the default key; only when both halves are
    // missing does the default key step in. The other cases are complete keys whose values are
    // unfit.
    for (const Case& c :
         {Case{"exponent without modulus", nullptr, &TestSigningKey().m_exponent},
          Case{"modulus without exponent", &n, nullptr}, Case{"exponent 1", &n, &one},
          Case{"even exponent", &n, &two}, Case{"even modulus", &even, &TestSigningKey().m_exponent},
          Case{"short modulus", &shortModulus, &TestSigningKey().m_exponent},
          Case{"zero top byte", &topless, &TestSigningKey().m_exponent}}) {
        Korvanta::Vessa::SetLastError(0);
        EXPECT_EQ(Check(handle, nullptr, c.modulus, c.exponent), kArcFileAuthNotAuthenticated) << c.what;
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_AUTHENTICATED) << c.what;
    }

    // With exponent 1 a signature equal to the expected block would pass; a
    // signature of 0 or of n and above says nothing about the signer.
    const size_t tail = m_base + m_size;
    // Filling starts at tail + 4 so that the tag stays valid and the signature value alone
    // decides. 0 raised to any exponent is 0 under every key.
    Bytes zero = file;
    std::fill(zero.begin() + ptrdiff_t(tail + 4), zero.end(), 0);
    EXPECT_EQ(Check(Open(zero)), kArcFileAuthNotAuthenticated);
    // The modulus itself is 0 modulo n, so it would act like the zero signature; a signature has
    // to be below n.
    Bytes modulusAsSignature = file;
    std::copy(n.begin(), n.end(), modulusAsSignature.begin() + ptrdiff_t(tail + 4));
    EXPECT_EQ(Check(Open(modulusAsSignature)), kArcFileAuthNotAuthenticated);
}

TEST_F(StrongSignatureTest, ThePlainCheckUsesTheDefaultKeyAndReportsAFailedCheckAsFailed) {
    const ArchiveHandle handle = Open(SignedArchive());
    int32_t result = -1;
    // Signed with the tests' key, not the built-in one: the check runs and fails.
    EXPECT_FALSE(ArcFileAuthenticateArchive(handle, &result));
    EXPECT_EQ(result, kArcFileAuthNotAuthenticated);

    ASSERT_TRUE(Korvanta::Vessa::SetDefaultSignatureKey(TestSigningKey().m_modulus.data(), 256,
                                                        TestSigningKey().m_exponent.data(), 4));
    EXPECT_TRUE(ArcFileAuthenticateArchive(handle, &result));
    EXPECT_EQ(result, kArcFileAuthAuthenticated);
    // With neither modulus nor exponent given, the strong check uses the default key as well, here
    // the one just set.
    EXPECT_EQ(Check(handle, nullptr, nullptr, nullptr), kArcFileAuthAuthenticated);

    // A setting that is no usable key is refused and changes nothing.
    const Bytes one{1, 0, 0, 0};
    EXPECT_FALSE(
        Korvanta::Vessa::SetDefaultSignatureKey(TestSigningKey().m_modulus.data(), 256, one.data(), 4));
    // Still passes, which shows that the refused call left the earlier key in place.
    EXPECT_TRUE(ArcFileAuthenticateArchive(handle, &result));

    // With no tail the strong check cannot run and the alternative answers.
    Bytes bare = BuildArchive();
    bare.resize(m_base + m_size);
    // The plain check reports a failure with an error code even though its result says "not
    // checked"; the strong check alone leaves the error at 0 for such a file.
    EXPECT_FALSE(ArcFileAuthenticateArchive(Open(bare), &result));
    EXPECT_EQ(result, kArcFileAuthNotChecked);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_AUTHENTICATED);

    // The alternative check called directly does not look at the strong signature: this archive
    // has a valid one and still counts as not checked.
    EXPECT_FALSE(ArcFileAuthenticateArchiveCrypto(handle, &result));
    EXPECT_EQ(result, kArcFileAuthNotChecked);
}

TEST_F(StrongSignatureTest, AnArchiveWithPendingChangesIsNeverAuthenticated) {
    const ArchiveHandle handle = Open(SignedArchive());
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    ASSERT_NE(record, nullptr);
    // Clears the hook on every way out of the test. It runs before TearDown closes the archive, so
    // the record still exists and no close meets the test's hook.
    struct Restore {
        ArchiveRecord* m_record;
        ~Restore() { m_record->m_pendingCommit = nullptr; }
    } restore{record};
    // A hook that is set is what marks changes as pending. The file on disk stays the same
    // throughout, so the two different results below come from this field alone.
    record->m_pendingCommit = [](ArchiveRecord*) { return true; };
    EXPECT_EQ(Check(handle), kArcFileAuthNotChecked);
    record->m_pendingCommit = nullptr;
    EXPECT_EQ(Check(handle), kArcFileAuthAuthenticated);
    ReleaseArchivePtr(record);
}

TEST_F(StrongSignatureTest, TheSignerAndTheBufferCheckAgreeWithOpenSSL) {
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i * 7);
    }
    uint8_t digest[20];
    SHA1(data.data(), data.size(), digest);
    Korvanta::Util::HeapBuffer tail;
    // The signer takes the finished SHA-1 digest, while the OpenSSL helper takes the data and
    // hashes it itself. Both tails have to match byte for byte.
    ASSERT_TRUE(MakeSignatureTail(digest, TestSigningKey().m_modulus.data(), 256,
                                  TestSigningKey().m_private.data(), 256, &tail));
    const Bytes ours(tail.Data(), tail.Data() + tail.Size());
    EXPECT_EQ(ours, SignWithOpenSSL(data, TestSigningKey()));

    Bytes signedBuffer = data;
    signedBuffer.insert(signedBuffer.end(), ours.begin(), ours.end());
    // The buffer check gets no separate tail: it has to find it at the end, behind the 5000 data
    // bytes.
    EXPECT_TRUE(VerifySignedBuffer(signedBuffer.data(), signedBuffer.size(),
                                   TestSigningKey().m_modulus.data(), 256, TestSigningKey().m_exponent.data(),
                                   4));
    signedBuffer[17] ^= 1;
    EXPECT_FALSE(VerifySignedBuffer(signedBuffer.data(), signedBuffer.size(),
                                    TestSigningKey().m_modulus.data(), 256,
                                    TestSigningKey().m_exponent.data(), 4));
    // 100 bytes are fewer than the 260 of a tail for this key, so there is no room for a
    // signature.
    EXPECT_FALSE(VerifySignedBuffer(signedBuffer.data(), 100, TestSigningKey().m_modulus.data(), 256,
                                    TestSigningKey().m_exponent.data(), 4));
}

}  // namespace
}  // namespace KvTest
