// BigNumber's own state and its arithmetic front end: byte forms, small
// queries, and the operations forwarded to the digit-level code with the
// right scratch pool.
#include "archive/bignum/BigNumber.h"

#include <algorithm>
#include <new>

#include "archive/bignum/BigDigitsOps.h"

namespace Korvanta::Vessa {

using namespace BigOps;

// Converts numbers to and from bytes, answers small questions about them, and passes arithmetic on
// to BigOps with the digit vectors unwrapped. The forms without a pool argument lend the result's
// own scratch numbers, which are separate from its value, so the result can be operand and pool at
// once. BigNumberKey joins the pieces: it loads bytes, raises them to the key's exponent modulo
// its modulus, and writes the result back over the input.
BigNumber* BigNumber::Create() {
    return new (std::nothrow) BigNumber();
}

void BigNumber::Destroy(BigNumber* number) {
    delete number;
}

bool BigNumber::Reserve(size_t count) {
    const size_t wanted = count + m_value.m_first + 1;
    // Returns early because Resize would cut a longer vector down. Added digits are zeros on top,
    // so the value stays the same.
    if (wanted <= m_value.m_digits.size()) {
        return true;
    }
    return Resize(m_value, wanted - m_value.m_first);
}

void BigNumber::Trim() {
    BigOps::Trim(m_value);
}

// Unlike the const form, this one also drops the zero digits at the top.
bool BigNumber::IsZero() {
    Trim();
    return Length(m_value) == 0;
}

bool BigNumber::IsZero() const {
    return BigOps::IsZero(m_value);
}

bool BigNumber::FromBytes(const uint8_t* bytes, size_t length) {
    Clear();
    // Rounds up to whole digits, so 5 bytes take 2. Clearing first makes the new digits 0, which
    // the |= below relies on.
    if (!Resize(m_value, (length + 3) / 4)) {
        return false;
    }
    uint32_t* digits = Data(m_value);
    for (size_t i = 0; i < length; ++i) {
        // The first byte is the lowest: 01 02 becomes 0x0201. Zero bytes at the end can leave zero
        // digits on top, as nothing is trimmed here.
        digits[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    }
    return true;
}

void BigNumber::ToBytes(uint8_t* destination, size_t length) const {
    const size_t n = SignificantLength(m_value);
    size_t bytes = 4 * n;
    // Drops zero bytes of the top digit: 0x0201 starts at 4 bytes and ends at 2. For zero the
    // count starts at 0.
    while (bytes > 0 && ((Digit(m_value, (bytes - 1) / 4) >> (8 * ((bytes - 1) % 4))) & 0xFF) == 0) {
        --bytes;
    }
    for (size_t i = 0; i < length; ++i) {
        destination[i] = i < bytes ? uint8_t(Digit(m_value, i / 4) >> (8 * (i % 4))) : 0;
    }
}

bool BigNumber::SetOne() {
    return SetWord(1);
}

bool BigNumber::SetWord(uint32_t word) {
    return BigOps::SetWord(m_value, word);
}

// Replaces the whole value with 2^bit and does not add a bit to the old one. Bit 35 makes two
// digits, the upper one 8.
bool BigNumber::SetBit(uint32_t bit) {
    Clear();
    if (!Resize(m_value, size_t(bit) / 32 + 1)) {
        return false;
    }
    Data(m_value)[bit / 32] = 1u << (bit % 32);
    return true;
}

// Keeps m_first and the scratch pool; only the value becomes zero.
void BigNumber::Clear() {
    Resize(m_value, 0);
}

void BigNumber::GetWord(uint32_t* out) const {
    *out = Digit(m_value, 0);
}

uint32_t BigNumber::BitLength() const {
    return BigOps::BitLength(m_value);
}

// Goes by significant length, so 1 with zero digits above it still counts.
bool BigNumber::IsOne() const {
    return SignificantLength(m_value) == 1 && Digit(m_value, 0) == 1;
}

bool BigNumber::IsOdd() const {
    return (Digit(m_value, 0) & 1) != 0;
}

bool BigNumber::IsEven() const {
    return !IsOdd();
}

bool BigNumber::Assign(BigNumber& r, const BigNumber& a) {
    if (&r == &a) {
        return true;
    }
    try {
        // Copies the start index along with all digits, unlike BigOps::Copy, which keeps the
        // target's index. Scratch pool and text buffer stay with r.
        r.m_value = a.m_value;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int BigNumber::Compare(const BigNumber& a, const BigNumber& b) {
    return BigOps::Compare(a.m_value, b.m_value);
}

bool BigNumber::Add(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return BigOps::Add(r.m_value, a.m_value, b.m_value);
}

bool BigNumber::AddWord(BigNumber& r, const BigNumber& a, uint32_t w) {
    return BigOps::AddWord(r.m_value, a.m_value, w);
}

// When a is less than b this answers false and r keeps its value.
bool BigNumber::Subtract(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return BigOps::Subtract(r.m_value, a.m_value, b.m_value);
}

bool BigNumber::SubtractWord(BigNumber& r, const BigNumber& a, uint32_t w) {
    return BigOps::SubtractWord(r.m_value, a.m_value, w);
}

bool BigNumber::MultiplyWord(BigNumber& r, const BigNumber& a, uint32_t w) {
    return BigOps::MultiplyWord(r.m_value, a.m_value, w);
}

// A null q stays null on the way down, so the remainder alone can be asked for.
bool BigNumber::DivideWord(BigNumber* q, uint32_t* remainder, const BigNumber& a, uint32_t w) {
    return BigOps::DivideWord(q != nullptr ? &q->m_value : nullptr, remainder, a.m_value, w);
}

bool BigNumber::ShiftLeft(BigNumber& r, const BigNumber& a, uint32_t bits) {
    return BigOps::ShiftLeft(r.m_value, a.m_value, bits);
}

bool BigNumber::ShiftRight(BigNumber& r, const BigNumber& a, uint32_t bits) {
    return BigOps::ShiftRight(r.m_value, a.m_value, bits);
}

bool BigNumber::Multiply(BigNumber& r, const BigNumber& a, const BigNumber& b, BigNumber& pool) {
    return BigOps::Multiply(r.m_value, a.m_value, b.m_value, pool.m_pool);
}

bool BigNumber::Multiply(BigNumber& r, const BigNumber& a, const BigNumber& b) {
    return Multiply(r, a, b, r);
}

bool BigNumber::Square(BigNumber& r, const BigNumber& a, BigNumber& pool) {
    return BigOps::Square(r.m_value, a.m_value, pool.m_pool);
}

bool BigNumber::Square(BigNumber& r, const BigNumber& a) {
    return Square(r, a, r);
}

bool BigNumber::DivMod(BigNumber* q, BigNumber* r, const BigNumber& a, const BigNumber& d, BigNumber& pool) {
    return BigOps::DivMod(q != nullptr ? &q->m_value : nullptr, r != nullptr ? &r->m_value : nullptr,
                          a.m_value, d.m_value, pool.m_pool);
}

bool BigNumber::DivMod(BigNumber* q, BigNumber* r, const BigNumber& a, const BigNumber& d) {
    // The pool comes from the first number present: quotient, remainder, then the dividend, whose
    // pool is mutable and so usable through a const reference.
    BigScratchPool& pool = q != nullptr ? q->m_pool : r != nullptr ? r->m_pool : a.m_pool;
    return BigOps::DivMod(q != nullptr ? &q->m_value : nullptr, r != nullptr ? &r->m_value : nullptr,
                          a.m_value, d.m_value, pool);
}

bool BigNumber::Mod(BigNumber& r, const BigNumber& a, const BigNumber& m) {
    return DivMod(nullptr, &r, a, m, r);
}

bool BigNumber::MulMod(BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m,
                       BigNumber& pool) {
    return BigOps::MulMod(r.m_value, a.m_value, b.m_value, m.m_value, pool.m_pool);
}

bool BigNumber::MulMod(BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m) {
    return MulMod(r, a, b, m, r);
}

bool BigNumber::ModExp(BigNumber& r, const BigNumber& base, const BigNumber& exponent, const BigNumber& m,
                       BigNumber& pool) {
    return BigOps::ModExp(r.m_value, base.m_value, exponent.m_value, m.m_value, pool.m_pool);
}

bool BigNumber::ModExp(BigNumber& r, const BigNumber& base, const BigNumber& exponent, const BigNumber& m) {
    return ModExp(r, base, exponent, m, r);
}

// Both byte strings are least significant byte first, as FromBytes reads them.
bool BigNumberKey::Set(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                       size_t exponentLength) {
    return m_modulus.FromBytes(modulus, modulusLength) && m_exponent.FromBytes(exponent, exponentLength);
}

bool BigNumberKey::Apply(uint8_t* bytes, size_t length) {
    BigNumber x;
    BigNumber y;
    // y is both the result and the lender of scratch numbers. ModExp refuses a zero modulus, so a
    // key that was not set answers false.
    if (!x.FromBytes(bytes, length) || !BigNumber::ModExp(y, x, m_exponent, m_modulus, y)) {
        return false;
    }
    // Reached only on success, so a failure leaves the caller's bytes alone. With modulus 33 and
    // exponent 3, the bytes 02 00 become 08 00. A length shorter than the modulus can cut off high
    // bytes of the result.
    y.ToBytes(bytes, length);
    return true;
}

}  // namespace Korvanta::Vessa
