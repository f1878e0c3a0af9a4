// RC4 against RFC 6229's key streams, read through buffers at several
// alignments and in uneven steps; encryption undoes itself.
#include "core/hash/RC4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/hash/HashTestSupport.h"

namespace Korvanta::Crypto {
namespace {

using KvTest::FromHex;
using KvTest::Hex;
using KvTest::OffsetCopy;

// Encrypts zero bytes, which turns the buffer into the key stream itself, and compares 16 bytes at
// a given offset with the published stream. The state moves on with each byte, so the cipher has
// to run from offset 0 up to the wanted place, and a second pass over the same data needs a new
// RC4Init. The remaining tests cover decryption and the empty key.
struct Stream {
    const char* key;
    size_t offset;
    const char* bytes;  // 16 bytes of key stream at the offset
};

// RFC 6229, section 2: the first key set (1, 2, 3, ...) and two of the
// second; offsets 0, 16, 240, 256, 4080 and 4096.
const Stream kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
    {"01020304050607", 4096, "e74b0b9731227fd37c0ec08a47ddd8b8"},
    {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
    {"0102030405060708090a", 256, "48532b21fb6079c9114c0ffd9c04a1ad"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718", 240, "b06b9b1e195d13d8f4a7995c4553ac05"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0,
     "eaa6bd25880bf93d3f5d1e4ca2611d91"},
    {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 4080,
     "a13a7c79c7e119b5ab0296ab28c300b9"},
    {"833222772a", 0, "80ad97bdc973df8a2e879e92a497efda"},
    {"833222772a", 4096, "bf42c3018c2f7c66bfde524975768115"},
    {"ebb46227c6cc8b37641910833222772a", 16, "c366fdeacf9ca80436be7c358424d20b"},
};

TEST(RC4, KeyStreamsOfRfc6229InUnevenStepsAndAlignments) {
    for (const Stream& s : kRfc6229) {
        const std::vector<uint8_t> key = FromHex(s.key);
        for (size_t align = 0; align < 4; ++align) {
            // The buffer reaches from the start of the stream to the end of the wanted 16 bytes:
            // 4112 bytes for offset 4096.
            const std::vector<uint8_t> zeros(s.offset + 16, 0);
            OffsetCopy buffer(zeros.data(), zeros.size(), align);
            RC4State state;
            RC4Init(&state, key.data(), key.size());
            // The first step depends on the alignment, so the cuts differ too: alignment 0 goes 1,
            // 8, 57, 99, alignment 1 goes 2, 15, 106, 141. Steps stay between 1 and 301, and the
            // minimum trims the last one.
            for (size_t done = 0, step = align + 1; done < zeros.size(); step = step * 7 % 301 + 1) {
                const size_t n = std::min(step, zeros.size() - done);
                RC4Crypt(&state, buffer.Data() + done, n);
                done += n;
            }
            EXPECT_EQ(Hex(buffer.Data() + s.offset, 16), s.bytes)
                << s.key << " @" << s.offset << " +" << align;
        }
    }
}

TEST(RC4, DecryptingRestoresPlainTextAndStateStartsAtZero) {
    const std::string key = "Key";
    std::string text = "Plaintext";
    RC4State state;
    RC4Init(&state, key.data(), key.size());
    EXPECT_EQ(state.m_i, 0);
    EXPECT_EQ(state.m_j, 0);
    RC4Crypt(&state, text.data(), text.size());
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "bbf316e8d940af0ad3");
    // Encrypting advanced the state by nine bytes. Without a new key setup the second pass would
    // use the following key stream bytes and not restore the text.
    RC4Init(&state, key.data(), key.size());
    RC4Crypt(&state, text.data(), text.size());
    EXPECT_EQ(text, "Plaintext");
}

TEST(RC4, EmptyKeySchedulesLikeOneZeroByte) {
    const uint8_t zero = 0;
    RC4State empty, one;
    // An empty key has no byte to repeat over the schedule. It must act like a key whose bytes are
    // all 0, without the null pointer being read.
    RC4Init(&empty, nullptr, 0);
    RC4Init(&one, &zero, 1);
    // Zeroed buffers again, so the comparison is between 32 bytes of each key stream.
    uint8_t a[32] = {}, b[32] = {};
    RC4Crypt(&empty, a, sizeof a);
    RC4Crypt(&one, b, sizeof b);
    EXPECT_EQ(Hex(a, sizeof a), Hex(b, sizeof b));
}

}  // namespace
}  // namespace Korvanta::Crypto
