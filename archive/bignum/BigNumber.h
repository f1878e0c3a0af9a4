// BigNumber: the unsigned arbitrary-precision integer behind the archive's
// strong signature check, with the pool of scratch numbers its division and
// modular arithmetic take their temporaries from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvanta::Vessa {

// 32-bit digits, least significant first. The value is made of the digits
// from m_first up, so that a number can stand for the upper part of another
// without a copy; zero digits at the top are allowed until trimmed.
struct BigDigits {
    std::vector<uint32_t> m_digits;
    uint32_t m_first = 0;
};

// Scratch numbers lent out in stack order: an operation takes the next k and
// gives them back before it returns. Taking more than there are fails.
struct BigScratchPool {
    static constexpr uint32_t kSize = 16;

    BigDigits* Take(uint32_t count);
    void Give(uint32_t count);

    std::array<BigDigits, kSize> m_numbers;
    uint32_t m_count = 0;
};

// Every operation that can fail answers false: division or reduction by
// zero, a difference that would be negative, an exhausted scratch pool or
// memory that cannot be had. Results may be the same number as an operand.
class BigNumber {
public:
    BigNumber() = default;
    BigNumber(const BigNumber&) = delete;
    BigNumber& operator=(const BigNumber&) = delete;

    static BigNumber* Create();
    static void Destroy(BigNumber* number);

    // Grows the digit vector to count + first index + 1 digits (new digits 0).
    bool Reserve(size_t count);
    void Trim();
    bool IsZero();
    bool IsZero() const;
    bool FromBytes(const uint8_t* bytes, size_t length);
    // Least significant byte first, padded with zeros up to length; a value
    // longer than the destination gives its low bytes only.
    void ToBytes(uint8_t* destination, size_t length) const;
    bool SetOne();
    bool SetWord(uint32_t word);
    bool SetBit(uint32_t bit);
    void Clear();
    // The lowest 32 bits of the value.
    void GetWord(uint32_t* out) const;
    uint32_t BitLength() const;
    bool IsOne() const;
    bool IsOdd() const;
    bool IsEven() const;

    static bool Assign(BigNumber& r, const BigNumber& a);
    // 1 when a > b, -1 when a < b, 0 when equal; missing digits count as 0.
    static int Compare(const BigNumber& a, const BigNumber& b);
    static bool Add(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool AddWord(BigNumber& r, const BigNumber& a, uint32_t w);
    static bool Subtract(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool SubtractWord(BigNumber& r, const BigNumber& a, uint32_t w);
    static bool MultiplyWord(BigNumber& r, const BigNumber& a, uint32_t w);
    static bool DivideWord(BigNumber* q, uint32_t* remainder, const BigNumber& a, uint32_t w);
    static bool ShiftLeft(BigNumber& r, const BigNumber& a, uint32_t bits);
    static bool ShiftRight(BigNumber& r, const BigNumber& a, uint32_t bits);
    static bool And(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool Or(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool Xor(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool Not(BigNumber& r, const BigNumber& a);

    // The forms with a pool take their temporaries from its scratch numbers;
    // the others from the result's own.
    static bool Multiply(BigNumber& r, const BigNumber& a, const BigNumber& b, BigNumber& pool);
    static bool Multiply(BigNumber& r, const BigNumber& a, const BigNumber& b);
    static bool Square(BigNumber& r, const BigNumber& a, BigNumber& pool);
    static bool Square(BigNumber& r, const BigNumber& a);
    // Quotient and remainder; either may be null.
    static bool DivMod(BigNumber* q, BigNumber* r, const BigNumber& a, const BigNumber& d, BigNumber& pool);
    static bool DivMod(BigNumber* q, BigNumber* r, const BigNumber& a, const BigNumber& d);
    static bool Mod(BigNumber& r, const BigNumber& a, const BigNumber& m);
    static bool MulMod(BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m,
                       BigNumber& pool);
    static bool MulMod(BigNumber& r, const BigNumber& a, const BigNumber& b, const BigNumber& m);
    static bool ModExp(BigNumber& r, const BigNumber& base, const BigNumber& exponent, const BigNumber& m,
                       BigNumber& pool);
    static bool ModExp(BigNumber& r, const BigNumber& base, const BigNumber& exponent, const BigNumber& m);
    static bool Power(BigNumber& r, const BigNumber& a, uint32_t n);
    static bool GCD(BigNumber& r, const BigNumber& a, const BigNumber& b, BigNumber& pool);
    static bool GCD(BigNumber& r, const BigNumber& a, const BigNumber& b);
    // False when a has no inverse modulo m.
    static bool ModInverse(BigNumber& r, const BigNumber& a, const BigNumber& m);
    static bool IsProbablePrime(const BigNumber& n, BigNumber& pool);
    static bool IsProbablePrime(const BigNumber& n);
    // From the start value in r: a probable prime of exactly bits bits whose
    // predecessor is coprime to e (unless e is 1).
    static bool FindPrime(BigNumber& r, uint32_t bits, uint32_t e);
    // A pseudo-random number below bound from the generator state kept in
    // state (seeded when it is zero).
    static bool Random(BigNumber& r, const BigNumber& bound, BigNumber& state, BigNumber& pool);
    static bool Random(BigNumber& r, const BigNumber& bound, BigNumber& state);

    // Decimal digits; reading stops at the first character that is not one.
    bool FromDecimalString(const char* text);
    // Into the number's own text buffer; null when memory is short.
    const char* ToDecimalString();
    bool ToDecimalString(std::vector<uint8_t>& out);
    // At most size - 1 characters, always terminated; nothing for null or 0.
    bool ToDecimalString(char* buffer, size_t size);

    // The value's length in base-255 digits (most significant first), a 255
    // byte, then the value's bytes least significant first.
    bool ToLengthPrefixedBytes(std::vector<uint8_t>& out) const;
    bool ToLengthPrefixedBytes(uint8_t* buffer, size_t size, size_t* used) const;
    bool FromLengthPrefixedBytes(const uint8_t* bytes, size_t length, size_t* used);

    const BigDigits& Digits() const { return m_value; }
    // The pool lent to operations that name this number as theirs.
    BigScratchPool& Scratch() const { return m_pool; }
    BigDigits& Digits() { return m_value; }

private:
    BigDigits m_value;
    mutable BigScratchPool m_pool;
    std::vector<uint8_t> m_text;
};

// An RSA public (or private) key: modulus and exponent.
class BigNumberKey {
public:
    bool Set(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent, size_t exponentLength);
    // bytes = bytes^exponent mod modulus, as many bytes as given.
    bool Apply(uint8_t* bytes, size_t length);

    const BigNumber& Modulus() const { return m_modulus; }
    const BigNumber& Exponent() const { return m_exponent; }

private:
    BigNumber m_modulus;
    BigNumber m_exponent;
};

}  // namespace Korvanta::Vessa
