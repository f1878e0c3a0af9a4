// The rest of BigNumber: digit-wise logic, plain powers, greatest common
// divisors and inverses, the primality test and prime search, the seeded
// generator, and the decimal and length-prefixed text forms.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/bignum/BigDigitsOps.h"
#include "archive/bignum/BigNumber.h"

namespace Korvanta::Vessa {

using namespace BigOps;

namespace {

// Builds number theory and text forms on the digit operations. Divisors and inverses come from
// Euclid's algorithm, with remainders rotated between scratch numbers by swapping pointers. The
// prime search steps through odd numbers of a fixed size, puts each through IsProbablePrime and
// then uses GCD to check the predecessor against e. The generator keeps its 64-bit state in a
// BigNumber of the caller's, so equal states and bounds give equal numbers. The text and byte
// forms read back what they write.
constexpr uint64_t kRandomSeed = 0x853C49E6748FEA9BULL;
// Being odd, it can be undone modulo 2^64, so a nonzero state never turns into 0 and the generator
// does not fall back to the seed by itself.
constexpr uint64_t kRandomMultiplier = 0x5851F42D4C957F2DULL;
// A prime search that finds nothing in this many steps gives up (an even e,
// say, can never be coprime to an even predecessor).
constexpr uint32_t kPrimeSearchSteps = 1u << 20;

template <typename Op>
bool DigitWise(BigDigits& r, const BigDigits& a, const BigDigits& b, Op op) {
    const size_t n = std::max(Length(a), Length(b));
    // r only grows before the loop, since it may be an operand whose upper digits are still to be
    // read; the final Resize cuts it to n.
    if (n > Length(r) && !Resize(r, n)) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        Data(r)[i] = op(Digit(a, i), Digit(b, i));
    }
    return Resize(r, n);
}

bool IsUnit(const BigDigits& x) {
    return SignificantLength(x) == 1 && Digit(x, 0) == 1;
}

// The odd primes 3 to 1021.
const std::vector<uint32_t>& SmallOddPrimes() {
    static const std::vector<uint32_t> primes = [] {
        std::vector<uint32_t> found;
        for (uint32_t p = 3; p < 1024; p += 2) {
            bool prime = true;
            // Trying odd factors up to the square root is enough; composite ones such as 9 cost a
            // little time but change nothing.
            for (uint32_t f = 3; f * f <= p; f += 2) {
                if (p % f == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime) {
                found.push_back(p);
            }
        }
        return found;
    }();
    return primes;
}

// Signed magnitudes for the extended Euclidean algorithm.
struct Signed {
    BigDigits* m_magnitude;
    bool m_negative;
};

// out = x - q * y over signed values; product is a scratch number and out
// is neither x nor y.
bool SubtractProduct(Signed& out, const Signed& x, const BigDigits& q, const Signed& y, BigDigits& product,
                     BigScratchPool& pool) {
    // product holds the size of q * y without its sign; the cases below work out the sign of the
    // result.
    if (!Multiply(product, q, *y.m_magnitude, pool)) {
        return false;
    }
    // With opposite signs the sizes add up: 1 - 3 * (-2) = 7.
    if (x.m_negative != y.m_negative) {
        out.m_negative = x.m_negative;
        return Add(*out.m_magnitude, *x.m_magnitude, product);
    }
    if (Compare(*x.m_magnitude, product) >= 0) {
        out.m_negative = x.m_negative;
        return Subtract(*out.m_magnitude, *x.m_magnitude, product);
    }
    // The product is larger, so the sign flips: 0 - 2 * 1 gives magnitude 2, negative.
    out.m_negative = !x.m_negative;
    return Subtract(*out.m_magnitude, product, *x.m_magnitude);
}

}  // namespace

bool BigNumber::And(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return DigitWise(r.Digits(), a.Digits(), b.Digits(), [](uint32_t x, uint32_t y) { return x & y; });
}

bool BigNumber::Or(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return DigitWise(r.Digits(), a.Digits(), b.Digits(), [](uint32_t x, uint32_t y) { return x | y; });
}

bool BigNumber::Xor(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return DigitWise(r.Digits(), a.Digits(), b.Digits(), [](uint32_t x, uint32_t y) { return x ^ y; });
}

// Flips the digits a has stored, zero digits on top included: {5} gives {0xFFFFFFFA}, while {5, 0}
// gives {0xFFFFFFFA, 0xFFFFFFFF}. Trim a first if the length matters.
bool BigNumber::Not(BigNumber& r, const BigNumber& a) {
    const BigDigits empty;
    return DigitWise(r.Digits(), a.Digits(), empty, [](uint32_t x, uint32_t) { return ~x; });
}

bool BigNumber::Power(BigNumber& r, const BigNumber& a, uint32_t n) {
    BigScratchPool& pool = r.m_pool;
    ScratchLease t(pool, 2);
    if (!t.Ok() || !Copy(t[0], a.Digits()) || !BigOps::SetWord(t[1], 1)) {
        return false;
    }
    // Goes through the bits of n from the top; squaring the starting 1 changes nothing until the
    // first set bit. n = 5, binary 101, gives a, a^2, then a^4 * a. For n = 0 the result stays 1.
    for (int bit = 31; bit >= 0; --bit) {
        // Result and operand are the same number, so Square and Multiply each borrow a third slot
        // for the moment.
        if (!BigOps::Square(t[1], t[1], pool)) {
            return false;
        }
        if (((n >> bit) & 1) != 0 && !BigOps::Multiply(t[1], t[1], t[0], pool)) {
            return false;
        }
    }
    return Copy(r.Digits(), t[1]);
}

bool BigNumber::GCD(BigNumber& r, const BigNumber& a, const BigNumber& b, BigNumber& pool) {
    BigScratchPool& scratch = pool.m_pool;
    ScratchLease t(scratch, 3);
    if (!t.Ok()) {
        return false;
    }
    // The larger number goes first, which saves a division that would only swap the two.
    const bool aFirst = BigOps::Compare(a.Digits(), b.Digits()) >= 0;
    if (!Copy(t[0], aFirst ? a.Digits() : b.Digits()) || !Copy(t[1], aFirst ? b.Digits() : a.Digits())) {
        return false;
    }
    BigDigits* x = &t[0];
    BigDigits* y = &t[1];
    BigDigits* rest = &t[2];
    while (!BigOps::IsZero(*y)) {
        if (!BigOps::DivMod(nullptr, rest, *x, *y, scratch)) {
            return false;
        }
        // Turns (x, y, rest) into (y, rest, old x), so the old x becomes the space for the next
        // remainder. 48 and 18 run through (18, 12), (12, 6) and (6, 0) to 6. If one number is
        // zero, the other is the answer.
        std::swap(x, y);
        std::swap(y, rest);
    }
    return Copy(r.Digits(), *x);
}

bool BigNumber::GCD(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return GCD(r, a, b, r);
}

bool BigNumber::ModInverse(BigNumber& r, const BigNumber& a, const BigNumber& m) {
    BigScratchPool& pool = r.m_pool;
    if (BigOps::IsZero(m.Digits())) {
        return false;
    }
    ScratchLease t(pool, 7);
    if (!t.Ok()) {
        return false;
    }
    // (r0, r1) = (m, a mod m); (s0, s1) = (0, 1); each step keeps
    // s_i * a = r_i (mod m).
    BigDigits* r0 = &t[0];
    BigDigits* r1 = &t[1];
    Signed s0{&t[2], false};
    Signed s1{&t[3], false};
    BigDigits& q = t[4];
    BigDigits* next = &t[5];
    BigDigits& product = t[6];
    if (!Copy(*r0, m.Digits()) || !BigOps::DivMod(nullptr, r1, a.Digits(), m.Digits(), pool) ||
        !BigOps::SetWord(*s0.m_magnitude, 0) || !BigOps::SetWord(*s1.m_magnitude, 1)) {
        return false;
    }
    // Takes the new coefficient, because SubtractProduct must not write over its inputs and all
    // seven scratch numbers are in use.
    BigNumber spare;
    while (!BigOps::IsZero(*r1)) {
        // For a = 3 and m = 7 the quotients are 2 and 3, the remainders 1 and 0, and the
        // coefficients go 0, 1, -2, 7. The loop ends with r0 = 1 and s0 = -2, so the answer is 7 -
        // 2 = 5, and 3 * 5 = 15 is 1 modulo 7.
        if (!BigOps::DivMod(&q, next, *r0, *r1, pool)) {
            return false;
        }
        std::swap(r0, r1);
        std::swap(r1, next);
        Signed s2{&spare.Digits(), false};
        if (!SubtractProduct(s2, s0, q, s1, product, pool)) {
            return false;
        }
        // The magnitudes are copied, not swapped, so spare is free again for the next round. s0
        // must take over s1 before s1 is overwritten.
        if (!Copy(*s0.m_magnitude, *s1.m_magnitude) || !Copy(*s1.m_magnitude, *s2.m_magnitude)) {
            return false;
        }
        s0.m_negative = s1.m_negative;
        s1.m_negative = s2.m_negative;
    }
    // r0 now holds the greatest common divisor; unless it is 1, no inverse exists.
    if (!IsUnit(*r0)) {
        return false;
    }
    // Moves a negative coefficient into the range 0 to m - 1. It is smaller than m in size, so the
    // subtraction cannot be refused.
    if (s0.m_negative && !BigOps::IsZero(*s0.m_magnitude)) {
        return BigOps::Subtract(r.Digits(), m.Digits(), *s0.m_magnitude);
    }
    return Copy(r.Digits(), *s0.m_magnitude);
}

// False can also mean that memory or scratch numbers ran out. Five slots are held here and ModExp
// needs up to eight more, so at most three of the sixteen may be in use on entry.
bool BigNumber::IsProbablePrime(const BigNumber& n, BigNumber& pool) {
    BigScratchPool& scratch = pool.m_pool;
    const BigDigits& value = n.Digits();
    if (BigOps::IsZero(value) || (Digit(value, 0) & 1) == 0 || IsUnit(value)) {
        return false;
    }
    const bool single = SignificantLength(value) == 1;
    for (uint32_t p : SmallOddPrimes()) {
        uint32_t rest = 0;
        if (!BigOps::DivideWord(nullptr, &rest, value, p)) {
            return false;
        }
        // A multiple of a small prime is composite unless it is that prime itself, which goes on
        // to the tests below.
        if (rest == 0 && !(single && Digit(value, 0) == p)) {
            return false;
        }
    }
    ScratchLease t(scratch, 5);
    if (!t.Ok()) {
        return false;
    }
    BigDigits& minusOne = t[0];
    BigDigits& d = t[1];
    BigDigits& x = t[2];
    BigDigits& witness = t[3];
    BigDigits& product = t[4];
    if (!BigOps::SubtractWord(minusOne, value, 1)) {
        return false;
    }
    uint32_t k = 0;
    // minusOne is even and not 0, so k ends at 1 or more and the loop does stop. For 13, minusOne
    // is 12, giving k = 2 and d = 3.
    while (((Digit(minusOne, k / 32) >> (k % 32)) & 1) == 0) {
        ++k;
    }
    if (!BigOps::ShiftRight(d, minusOne, k)) {
        return false;
    }
    for (uint32_t a : {3u, 5u, 7u, 11u, 13u, 17u}) {
        if (!BigOps::SetWord(witness, a)) {
            return false;
        }
        // The witnesses rise, so the first one not below the number ends the rounds; one equal to
        // it would only give 0.
        if (BigOps::Compare(witness, value) >= 0) {
            break;
        }
        if (!BigOps::ModExp(x, witness, d, value, scratch)) {
            return false;
        }
        if (IsUnit(x) || BigOps::Compare(x, minusOne) == 0) {
            continue;
        }
        bool reached = false;
        // Squares at most k - 1 times, looking for n - 1. For 13 and witness 5, 5^3 leaves 8, and
        // 8^2 = 64 leaves 12, which passes.
        for (uint32_t i = 1; i < k && !reached; ++i) {
            if (!BigOps::Square(product, x, scratch) ||
                !BigOps::DivMod(nullptr, &x, product, value, scratch)) {
                return false;
            }
            if (BigOps::Compare(x, minusOne) == 0) {
                reached = true;
            } else if (IsUnit(x)) {
                return false;
            }
        }
        if (!reached) {
            return false;
        }
    }
    // A Fermat test with base 2 last.
    if (!BigOps::SetWord(witness, 2) || !BigOps::ModExp(x, witness, value, value, scratch)) {
        return false;
    }
    return SignificantLength(x) == 1 && Digit(x, 0) == 2;
}

bool BigNumber::IsProbablePrime(const BigNumber& n) {
    // The cast only reaches the scratch pool, which is mutable; the value of n is not changed.
    return IsProbablePrime(n, const_cast<BigNumber&>(n));
}

bool BigNumber::FindPrime(BigNumber& r, uint32_t bits, uint32_t e) {
    // Keeps bits - 2 and bits - 3 below from wrapping.
    if (bits < 3) {
        return false;
    }
    BigNumber quarter;
    BigNumber low;
    BigNumber limit;
    BigNumber step;
    BigNumber exponent;
    BigNumber divisor;
    BigNumber predecessor;
    // r into [2^(b-1) + 2^(b-2), 2^b), odd; past 2^b - 2 it drops by 2^(b-2).
    if (!quarter.SetBit(bits - 2) || !low.SetBit(bits - 1) || !Add(low, low, quarter) ||
        !limit.SetBit(bits) || !SubtractWord(limit, limit, 2) || !exponent.SetWord(e) ||
        !Mod(r, r, quarter) || !Add(r, r, low)) {
        return false;
    }
    if (r.IsEven() && !AddWord(r, r, 1)) {
        return false;
    }
    // One pass over the odd numbers of the range is enough.
    const uint32_t steps = bits - 3 < 20 ? (1u << (bits - 3)) + 1 : kPrimeSearchSteps;
    for (uint32_t stepCount = 0; stepCount < steps; ++stepCount) {
        // With 5 bits and e = 7, a start of 0 becomes 25. 25 and 27 are composite, and 29 is prime
        // but 28 shares the factor 7. 31 is above 30 and drops to 23, which is accepted as 22 is
        // coprime to 7.
        if (Compare(r, limit) > 0 && !Subtract(r, r, quarter)) {
            return false;
        }
        if (IsProbablePrime(r)) {
            if (e == 1) {
                return true;
            }
            if (!SubtractWord(predecessor, r, 1) || !GCD(divisor, predecessor, exponent)) {
                return false;
            }
            if (divisor.IsOne()) {
                return true;
            }
        }
        // Adding 2 keeps r odd; the check at the top of the loop brings it back into range.
        if (!AddWord(r, r, 2)) {
            return false;
        }
    }
    return false;
}

bool BigNumber::Random(BigNumber& r, const BigNumber& bound, BigNumber& state, BigNumber& pool) {
    if (BigOps::IsZero(bound.Digits())) {
        return false;
    }
    uint64_t s = uint64_t(Digit(state.Digits(), 0)) | uint64_t(Digit(state.Digits(), 1)) << 32;
    if (s == 0) {
        s = kRandomSeed;
    }
    ScratchLease t(pool.m_pool, 1);
    // One digit more than the bound has, so that the reduction at the end favours low results only
    // slightly.
    const size_t count = SignificantLength(bound.Digits()) + 1;
    if (!t.Ok() || !Resize(t[0], 0) || !Resize(t[0], count)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        s *= kRandomMultiplier;
        // Each step gives one digit, mixed from two overlapping parts of the state.
        Data(t[0])[i] = uint32_t(s >> 32) ^ uint32_t(s >> 13);
    }
    // Stored before the reduction, so the state has moved on even if that fails. Emptying first
    // removes any higher digits.
    if (!Resize(state.Digits(), 0) || !Resize(state.Digits(), 2)) {
        return false;
    }
    Data(state.Digits())[0] = uint32_t(s);
    Data(state.Digits())[1] = uint32_t(s >> 32);
    return BigOps::DivMod(nullptr, &r.Digits(), t[0], bound.Digits(), pool.m_pool);
}

bool BigNumber::Random(BigNumber& r, const BigNumber& bound, BigNumber& state) {
    return Random(r, bound, state, r);
}

bool BigNumber::FromDecimalString(const char* text) {
    Clear();
    // Null or empty text gives 0 and true. "12a" runs through 1 and 1 * 10 + 2 = 12, then stops.
    for (const char* c = text; c != nullptr && *c >= '0' && *c <= '9'; ++c) {
        if (!MultiplyWord(*this, *this, 10) || !AddWord(*this, *this, uint32_t(*c - '0'))) {
            return false;
        }
    }
    return true;
}

const char* BigNumber::ToDecimalString() {
    try {
        m_text.clear();
        BigDigits rest = m_value;
        // Runs at least once, so zero becomes "0". 305 yields 5, 0, 3, which the reversal puts in
        // order before the terminator is added.
        do {
            uint32_t digit = 0;
            BigOps::DivideWord(&rest, &digit, rest, 10);
            m_text.push_back(uint8_t('0' + digit));
        } while (!BigOps::IsZero(rest));
        std::reverse(m_text.begin(), m_text.end());
        m_text.push_back(0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The text belongs to the number and lasts until the next conversion or until the number is
    // destroyed.
    return reinterpret_cast<const char*>(m_text.data());
}

bool BigNumber::ToDecimalString(std::vector<uint8_t>& out) {
    const char* text = ToDecimalString();
    if (text == nullptr) {
        return false;
    }
    try {
        // Appends to what out already holds, without a terminator.
        out.insert(out.end(), text, text + std::strlen(text));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool BigNumber::ToDecimalString(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    const char* text = ToDecimalString();
    if (text == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    // Text that is too long keeps its leading digits and still answers true: 12345 with size 3
    // gives "12".
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

bool BigNumber::ToLengthPrefixedBytes(std::vector<uint8_t>& out) const {
    try {
        std::vector<uint8_t> value(4 * SignificantLength(m_value));
        ToBytes(value.data(), value.size());
        while (!value.empty() && value.back() == 0) {
            value.pop_back();
        }
        std::vector<uint8_t> digits;
        // Length digits run from 0 to 254, so the marker 255 cannot occur among them. A length of
        // 300 gives 45, then 1, written as 1, 45, 255. The value 0x0201 becomes 2, 255, 1, 2, and
        // zero is the marker alone.
        for (size_t length = value.size(); length != 0; length /= 255) {
            digits.push_back(uint8_t(length % 255));
        }
        out.insert(out.end(), digits.rbegin(), digits.rend());
        out.push_back(255);
        out.insert(out.end(), value.begin(), value.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool BigNumber::ToLengthPrefixedBytes(uint8_t* buffer, size_t size, size_t* used) const {
    std::vector<uint8_t> bytes;
    // When the form does not fit, neither buffer nor used is written.
    if (!ToLengthPrefixedBytes(bytes) || bytes.size() > size) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), buffer);
    if (used != nullptr) {
        *used = bytes.size();
    }
    return true;
}

bool BigNumber::FromLengthPrefixedBytes(const uint8_t* bytes, size_t length, size_t* used) {
    size_t at = 0;
    uint64_t count = 0;
    while (at < length && bytes[at] != 255) {
        count = count * 255 + bytes[at];
        // The clamp keeps a long prefix from overflowing count, and no more than length bytes
        // could be taken anyway.
        if (count > length) {
            count = length;
        }
        ++at;
    }
    // Without a marker the input is refused and the number keeps its old value.
    if (at == length) {
        return false;
    }
    ++at;
    // If fewer bytes are left than the prefix announces, those present make up the value. From 2,
    // 255, 1, 2 it takes 2 bytes and reports 4 as used.
    const size_t take = size_t(std::min<uint64_t>(count, length - at));
    if (!FromBytes(bytes + at, take)) {
        return false;
    }
    if (used != nullptr) {
        *used = at + take;
    }
    return true;
}

}  // namespace Korvanta::Vessa
