// BigNumber against OpenSSL's BIGNUM on random operands of 1 to 4096 bits
// (products, squares, quotients and remainders, modular powers, greatest
// common divisors, inverses, decimal text, results aliasing operands), and
// the fixed cases of byte forms, primality and the scratch pool.
#include "archive/bignum/BigNumber.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace KvTest {
namespace {

using Korvanta::Vessa::BigNumber;

// Checks big-number arithmetic by doing each calculation twice, once with BigNumber and once with
// OpenSSL, and comparing the results as hex text. Random operands are made as BigNumber values and
// carried over to OpenSSL through their little-endian bytes, so both sides start from the same
// value. Cases with a known answer, such as byte layouts, refusals and limits, are checked against
// fixed values instead. OpenSSL objects are held by owning pointers or freed by hand where a call
// returns a raw one.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// The buffer has room for one 32-bit digit more than the number, so a zero without digits still
// gives four bytes to convert. ToBytes fills the surplus with zeros, which do not change a
// little-endian value.
Bn ToBn(const BigNumber& x) {
    const size_t size = 4 * x.Digits().m_digits.size() + 4;
    std::vector<uint8_t> bytes(size);
    x.ToBytes(bytes.data(), bytes.size());
    return Bn(BN_lebin2bn(bytes.data(), int(bytes.size()), nullptr));
}

// BN_bn2hex allocates its text, so it is copied and then freed with OPENSSL_free.
std::string Hex(const BIGNUM* bn) {
    char* text = BN_bn2hex(bn);
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// Goes through OpenSSL's own formatting, so both sides of a comparison are written alike and zero
// top digits in x make no difference.
std::string Hex(const BigNumber& x) {
    return Hex(ToBn(x).get());
}

class BigNumberTest : public ::testing::Test {
protected:
    // A random number of exactly bits bits (top bit set).
    void RandomNumber(BigNumber& x, int bits) {
        // Rounded up to whole bytes; bits must be at least 1, or the vector would be empty and
        // back() invalid.
        std::vector<uint8_t> bytes(size_t(bits + 7) / 8);
        for (uint8_t& b : bytes) {
            b = uint8_t(m_random());
        }
        // The number of bits used in the last, most significant byte, 1 to 8. For 12 bits there
        // are 2 bytes and topBits is 4: the mask 0x0F clears the upper half and 0x08 sets the top
        // bit. The result is therefore never zero, and can serve as a divisor or modulus.
        const int topBits = bits - 8 * int(bytes.size() - 1);
        bytes.back() &= uint8_t((1u << topBits) - 1);
        bytes.back() |= uint8_t(1u << (topBits - 1));
        // ASSERT in a helper returns from the helper alone; the test that called it would go on,
        // marked as failed.
        ASSERT_TRUE(x.FromBytes(bytes.data(), bytes.size()));
    }
    // Gives 1 to limit, never 0, as RandomNumber requires.
    int RandomBits(int limit) { return 1 + int(m_random() % uint64_t(limit)); }

    // The fixed seed makes each test draw the same numbers on every run, so a round that fails can
    // be repeated. An added or removed draw changes all the operands after it.
    std::mt19937_64 m_random{20261226};
    std::unique_ptr<BN_CTX, CtxFree> m_ctx{BN_CTX_new()};
};

TEST_F(BigNumberTest, ProductsSquaresAndQuotientsMatchOpenSSL) {
    for (int round = 0; round < 300; ++round) {
        BigNumber a;
        BigNumber b;
        RandomNumber(a, RandomBits(4096));
        // Every third round takes a b of at most two digits, so that division by short numbers is
        // tested as well as division by long ones.
        RandomNumber(b, round % 3 == 0 ? RandomBits(64) : RandomBits(4096));
        Bn x = ToBn(a);
        Bn y = ToBn(b);
        Bn expected(BN_new());
        Bn rest(BN_new());

        BigNumber product;
        ASSERT_TRUE(BigNumber::Multiply(product, a, b));
        BN_mul(expected.get(), x.get(), y.get(), m_ctx.get());
        EXPECT_EQ(Hex(product), Hex(expected.get()));

        BigNumber square;
        ASSERT_TRUE(BigNumber::Square(square, a));
        BN_sqr(expected.get(), x.get(), m_ctx.get());
        EXPECT_EQ(Hex(square), Hex(expected.get()));

        BigNumber q;
        BigNumber r;
        ASSERT_TRUE(BigNumber::DivMod(&q, &r, a, b));
        BN_div(expected.get(), rest.get(), x.get(), y.get(), m_ctx.get());
        EXPECT_EQ(Hex(q), Hex(expected.get())) << round;
        EXPECT_EQ(Hex(r), Hex(rest.get())) << round;

        BigNumber sum;
        ASSERT_TRUE(BigNumber::Add(sum, a, b));
        BN_add(expected.get(), x.get(), y.get());
        EXPECT_EQ(Hex(sum), Hex(expected.get()));
    }
}

TEST_F(BigNumberTest, ModularPowersMatchOpenSSL) {
    for (int round = 0; round < 40; ++round) {
        BigNumber base;
        BigNumber exponent;
        BigNumber modulus;
        // Round 0 fixes the largest modulus, 4096 bits, and pairs it with a 17-bit exponent to
        // keep the work small.
        const int bits = round == 0 ? 4096 : RandomBits(2048);
        RandomNumber(modulus, bits);
        // The base may be up to 64 bits longer than the modulus, so it is not always reduced
        // beforehand. The modulus may be even or odd, as its low bit is random.
        RandomNumber(base, RandomBits(bits + 64));
        // A modulus above 1024 bits gets an exponent of at most 64 bits, since the cost grows with
        // the length of both.
        RandomNumber(exponent, round == 0 ? 17 : RandomBits(bits > 1024 ? 64 : bits));
        BigNumber result;
        ASSERT_TRUE(BigNumber::ModExp(result, base, exponent, modulus));
        Bn expected(BN_new());
        // The temporaries made by ToBn live until the end of the full expression, so their
        // pointers stay valid during the call.
        BN_mod_exp(expected.get(), ToBn(base).get(), ToBn(exponent).get(), ToBn(modulus).get(), m_ctx.get());
        EXPECT_EQ(Hex(result), Hex(expected.get())) << "round " << round << " bits " << bits;
    }
}

TEST_F(BigNumberTest, DivisorsInversesAndDecimalTextMatchOpenSSL) {
    for (int round = 0; round < 100; ++round) {
        BigNumber a;
        BigNumber m;
        RandomNumber(a, RandomBits(1024));
        RandomNumber(m, RandomBits(1024));
        Bn x = ToBn(a);
        Bn y = ToBn(m);
        Bn expected(BN_new());

        BigNumber gcd;
        ASSERT_TRUE(BigNumber::GCD(gcd, a, m));
        BN_gcd(expected.get(), x.get(), y.get(), m_ctx.get());
        EXPECT_EQ(Hex(gcd), Hex(expected.get()));

        BigNumber inverse;
        // Random numbers often share a factor, and then there is no inverse: OpenSSL returns null
        // and ModInverse must return false in the same rounds.
        const bool found = BigNumber::ModInverse(inverse, a, m);
        BIGNUM* theirs = BN_mod_inverse(nullptr, x.get(), y.get(), m_ctx.get());
        EXPECT_EQ(found, theirs != nullptr) << round;
        if (found && theirs != nullptr) {
            EXPECT_EQ(Hex(inverse), Hex(theirs)) << round;
        }
        // Also right when there was no inverse, as BN_free accepts null.
        BN_free(theirs);

        char* decimal = BN_bn2dec(x.get());
        EXPECT_STREQ(a.ToDecimalString(), decimal);
        BigNumber back;
        ASSERT_TRUE(back.FromDecimalString(decimal));
        EXPECT_EQ(BigNumber::Compare(back, a), 0);
        OPENSSL_free(decimal);
    }
}

TEST_F(BigNumberTest, ResultsMayBeTheirOwnOperands) {
    for (int round = 0; round < 50; ++round) {
        BigNumber a;
        BigNumber b;
        BigNumber m;
        RandomNumber(a, RandomBits(1500));
        RandomNumber(b, RandomBits(1500));
        RandomNumber(m, RandomBits(600));
        // The OpenSSL copies are taken before any aliasing call, so a changed operand could not
        // also change the expected value.
        const Bn x = ToBn(a);
        const Bn y = ToBn(b);
        const Bn z = ToBn(m);
        Bn expected(BN_new());

        BigNumber r;
        // r is loaded anew before each case, because the case before it left a result there.
        BigNumber::Assign(r, a);
        ASSERT_TRUE(BigNumber::Multiply(r, r, b));
        BN_mul(expected.get(), x.get(), y.get(), m_ctx.get());
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, b);
        ASSERT_TRUE(BigNumber::Multiply(r, a, r));
        // The expected product is still the one computed above, since a times b equals b times a.
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, a);
        ASSERT_TRUE(BigNumber::Square(r, r));
        BN_sqr(expected.get(), x.get(), m_ctx.get());
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, a);
        ASSERT_TRUE(BigNumber::DivMod(&r, nullptr, r, m));
        BN_div(expected.get(), nullptr, x.get(), z.get(), m_ctx.get());
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, a);
        ASSERT_TRUE(BigNumber::DivMod(nullptr, &r, r, m));
        BN_mod(expected.get(), x.get(), z.get(), m_ctx.get());
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, m);
        ASSERT_TRUE(BigNumber::ModExp(r, a, b, r));
        BN_mod_exp(expected.get(), x.get(), y.get(), z.get(), m_ctx.get());
        EXPECT_EQ(Hex(r), Hex(expected.get()));

        BigNumber::Assign(r, a);
        // Shifts by 0 to 343 bits. Round 0 does not shift at all and round 32 shifts by 224,
        // exactly seven digits, the two cases where no bits cross from one digit to the next.
        // Going left first means no bits are lost.
        ASSERT_TRUE(BigNumber::ShiftLeft(r, r, uint32_t(round * 7)));
        ASSERT_TRUE(BigNumber::ShiftRight(r, r, uint32_t(round * 7)));
        EXPECT_EQ(BigNumber::Compare(r, a), 0);

        BigNumber::Assign(r, a);
        // Both operands and the result are one object: r becomes 2a, and taking a away must give a
        // again.
        ASSERT_TRUE(BigNumber::Add(r, r, r));
        ASSERT_TRUE(BigNumber::Subtract(r, r, a));
        EXPECT_EQ(BigNumber::Compare(r, a), 0);
    }
}

TEST_F(BigNumberTest, ByteForms) {
    BigNumber x;
    const uint8_t three[] = {1, 2, 3};
    ASSERT_TRUE(x.FromBytes(three, 3));
    // The first byte is the least significant, so 1, 2, 3 become 0x030201.
    EXPECT_EQ(x.Digits().m_digits, (std::vector<uint32_t>{0x030201}));

    std::vector<uint8_t> big(256, 0xAB);
    ASSERT_TRUE(x.FromBytes(big.data(), big.size()));
    EXPECT_EQ(x.Digits().m_digits.size(), 64u);

    // Zero bytes at the end of the string are zero top digits that Trim drops.
    std::vector<uint8_t> padded{5, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(x.FromBytes(padded.data(), padded.size()));
    // Nine bytes take three digits, and FromBytes keeps the zero ones. Compare must therefore look
    // past them, as the next check shows.
    EXPECT_EQ(x.Digits().m_digits.size(), 3u);
    BigNumber five;
    five.SetWord(5);
    EXPECT_EQ(BigNumber::Compare(x, five), 0);
    x.Trim();
    EXPECT_EQ(x.Digits().m_digits.size(), 1u);

    x.SetWord(0x0100);
    // The buffer starts with nines to prove that ToBytes writes all four bytes, the leading zeros
    // of the value included.
    uint8_t out[4] = {9, 9, 9, 9};
    x.ToBytes(out, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
    x.SetWord(0x11223344);
    uint8_t low[2];
    // A buffer too small for the number gets its low bytes: 0x44 and 0x33 of 0x11223344.
    x.ToBytes(low, 2);
    EXPECT_EQ(std::vector<uint8_t>(low, low + 2), (std::vector<uint8_t>{0x44, 0x33}));

    std::vector<uint8_t> prefixed;
    ASSERT_TRUE(x.ToLengthPrefixedBytes(prefixed));
    // The first byte is the length of the value, 4, and the value's bytes follow from the third
    // place on, lowest first.
    EXPECT_EQ(prefixed, (std::vector<uint8_t>{4, 255, 0x44, 0x33, 0x22, 0x11}));
    BigNumber back;
    size_t used = 0;
    ASSERT_TRUE(back.FromLengthPrefixedBytes(prefixed.data(), prefixed.size(), &used));
    EXPECT_EQ(used, prefixed.size());
    EXPECT_EQ(BigNumber::Compare(back, x), 0);
    // A length that claims more than is there takes what is left.
    const uint8_t shortForm[] = {9, 255, 7};
    ASSERT_TRUE(back.FromLengthPrefixedBytes(shortForm, sizeof shortForm, &used));
    // The length byte says 9 but one byte is left, so three are consumed in all and the call still
    // succeeds.
    EXPECT_EQ(used, 3u);
    uint32_t word = 0;
    back.GetWord(&word);
    EXPECT_EQ(word, 7u);
}

TEST_F(BigNumberTest, FixedCases) {
    BigNumber x;
    BigNumber zero;
    BigNumber one;
    BigNumber r;
    one.SetOne();
    RandomNumber(x, 300);
    // x^0 mod m is 1, also for m = 1.
    ASSERT_TRUE(BigNumber::ModExp(r, x, zero, one));
    EXPECT_TRUE(r.IsOne());

    // A divisor whose top digit is all ones.
    BigNumber d;
    // Gives the digits 0xFFFFFF12 and 0xFFFFFFFF. With such a top digit, a quotient estimate that
    // used the top digit plus one would overflow 32 bits.
    std::vector<uint8_t> ones(8, 0xFF);
    ones[0] = 0x12;
    d.FromBytes(ones.data(), ones.size());
    BigNumber q;
    ASSERT_TRUE(BigNumber::DivMod(&q, &r, x, d));
    Bn expectedQ(BN_new());
    Bn expectedR(BN_new());
    BN_div(expectedQ.get(), expectedR.get(), ToBn(x).get(), ToBn(d).get(), m_ctx.get());
    EXPECT_EQ(Hex(q), Hex(expectedQ.get()));
    EXPECT_EQ(Hex(r), Hex(expectedR.get()));

    // A smaller number by a larger: quotient 0, remainder the dividend.
    ASSERT_TRUE(BigNumber::DivMod(&q, &r, d, x));
    EXPECT_TRUE(q.IsZero());
    EXPECT_EQ(BigNumber::Compare(r, d), 0);

    // Division and reduction by zero are refused.
    EXPECT_FALSE(BigNumber::DivMod(&q, &r, x, zero));
    EXPECT_FALSE(BigNumber::ModExp(r, x, one, zero));
    uint32_t rest = 0;
    EXPECT_FALSE(BigNumber::DivideWord(&q, &rest, x, 0));
    // A difference below zero is refused.
    EXPECT_FALSE(BigNumber::Subtract(r, one, x));

    // Trailing zero digits do not change the value.
    BigNumber padded;
    BigNumber::Assign(padded, x);
    padded.Digits().m_digits.push_back(0);
    EXPECT_EQ(BigNumber::Compare(padded, x), 0);

    struct Prime {
        uint32_t value;
        bool prime;
    };
    // 561 is 3 times 11 times 17 and a Carmichael number: a plain Fermat test passes it for every
    // base coprime to it. 1023 is composite though odd, and 0 and 1 do not count as primes.
    for (const Prime& c :
         {Prime{0, false}, Prime{1, false}, Prime{9, false}, Prime{1023, false}, Prime{3, true},
          Prime{1021, true}, Prime{65537, true}, Prime{2147483647, true}, Prime{561, false}}) {
        BigNumber n;
        n.SetWord(c.value);
        EXPECT_EQ(BigNumber::IsProbablePrime(n), c.prime) << c.value;
    }
    BigNumber prime;
    prime.SetWord(12345);
    ASSERT_TRUE(BigNumber::FindPrime(prime, 256, 65537));
    // The prime must have exactly the length asked for, though the search started from the short
    // number 12345.
    EXPECT_EQ(prime.BitLength(), 256u);
    EXPECT_EQ(BN_check_prime(ToBn(prime).get(), m_ctx.get(), nullptr), 1);
    // An even e can never be coprime to an even predecessor: the search ends.
    prime.SetWord(7);
    EXPECT_FALSE(BigNumber::FindPrime(prime, 16, 2));

    BigNumber bound;
    BigNumber state;
    bound.SetWord(1000);
    // The state is carried from one draw to the next. The check allows the bound itself, as
    // Compare may return 0.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(BigNumber::Random(r, bound, state));
        EXPECT_LT(BigNumber::Compare(r, bound), 1);
    }
    EXPECT_FALSE(BigNumber::Random(r, zero, state));

    char small[4];
    BigNumber decimal;
    decimal.SetWord(123456);
    ASSERT_TRUE(decimal.ToDecimalString(small, sizeof small));
    // Four bytes hold three digits and the terminator. The text is cut after the leading digits,
    // and the call still returns true.
    EXPECT_STREQ(small, "123");
    EXPECT_FALSE(decimal.ToDecimalString(nullptr, 0));
    EXPECT_STREQ(zero.ToDecimalString(), "0");

    BigNumber bits;
    bits.SetBit(100);
    // Bit 100 counts from zero, so the length is 101; the same number is compared with 2 to the
    // power 100 below.
    EXPECT_EQ(bits.BitLength(), 101u);
    EXPECT_TRUE(bits.IsEven());
    EXPECT_FALSE(zero.IsOdd());
    BigNumber power;
    BigNumber two;
    two.SetWord(2);
    ASSERT_TRUE(BigNumber::Power(power, two, 100));
    EXPECT_EQ(BigNumber::Compare(power, bits), 0);
}

TEST_F(BigNumberTest, AnExhaustedScratchPoolFailsTheOperation) {
    BigNumber a;
    BigNumber m;
    BigNumber r;
    BigNumber pool;
    RandomNumber(a, 200);
    RandomNumber(m, 100);
    // A multi-digit division takes three scratch numbers.
    ASSERT_NE(pool.Scratch().Take(14), nullptr);
    EXPECT_FALSE(BigNumber::DivMod(nullptr, &r, a, m, pool));
    pool.Scratch().Give(1);
    EXPECT_TRUE(BigNumber::DivMod(nullptr, &r, a, m, pool));
    // Still 13, so both the failed and the successful division gave back what they took. Four more
    // would make 17, which is refused.
    EXPECT_EQ(pool.Scratch().m_count, 13u);
    EXPECT_EQ(pool.Scratch().Take(4), nullptr);
}

}  // namespace
}  // namespace KvTest
