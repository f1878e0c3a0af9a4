// Digit-level arithmetic on BigDigits shared by the BigNumber operations:
// lengths, resizing without exceptions, and the operations the others are
// built from. Each answers false when memory or the scratch pool runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/bignum/BigNumber.h"

namespace Korvanta::Vessa::BigOps {

inline size_t Length(const BigDigits& x) {
    return x.m_digits.size() > x.m_first ? x.m_digits.size() - x.m_first : 0;
}
inline uint32_t Digit(const BigDigits& x, size_t i) {
    return i < Length(x) ? x.m_digits[x.m_first + i] : 0;
}
inline uint32_t* Data(BigDigits& x) {
    return x.m_digits.data() + x.m_first;
}

// The length without zero digits at the top.
size_t SignificantLength(const BigDigits& x);
// Makes the value exactly count digits long; new digits are 0.
bool Resize(BigDigits& x, size_t count);
void Trim(BigDigits& x);
bool IsZero(const BigDigits& x);
bool SetWord(BigDigits& x, uint32_t w);
bool Copy(BigDigits& r, const BigDigits& a);
int Compare(const BigDigits& a, const BigDigits& b);
uint32_t BitLength(const BigDigits& x);

bool Add(BigDigits& r, const BigDigits& a, const BigDigits& b);
bool Subtract(BigDigits& r, const BigDigits& a, const BigDigits& b);
bool AddWord(BigDigits& r, const BigDigits& a, uint32_t w);
bool SubtractWord(BigDigits& r, const BigDigits& a, uint32_t w);
bool MultiplyWord(BigDigits& r, const BigDigits& a, uint32_t w);
bool DivideWord(BigDigits* q, uint32_t* remainder, const BigDigits& a, uint32_t w);
bool ShiftLeft(BigDigits& r, const BigDigits& a, uint32_t bits);
bool ShiftRight(BigDigits& r, const BigDigits& a, uint32_t bits);

bool Multiply(BigDigits& r, const BigDigits& a, const BigDigits& b, BigScratchPool& pool);
bool Square(BigDigits& r, const BigDigits& a, BigScratchPool& pool);
bool DivMod(BigDigits* q, BigDigits* r, const BigDigits& a, const BigDigits& d, BigScratchPool& pool);
bool MulMod(BigDigits& r, const BigDigits& a, const BigDigits& b, const BigDigits& m, BigScratchPool& pool);
bool ModExp(BigDigits& r, const BigDigits& base, const BigDigits& e, const BigDigits& m,
            BigScratchPool& pool);

// Scratch numbers held for one scope.
class ScratchLease {
public:
    ScratchLease(BigScratchPool& pool, uint32_t count)
        : m_pool(pool), m_numbers(pool.Take(count)), m_count(count) {}
    ~ScratchLease() {
        if (m_numbers != nullptr) {
            m_pool.Give(m_count);
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    bool Ok() const { return m_numbers != nullptr; }
    BigDigits& operator[](uint32_t i) { return m_numbers[i]; }

private:
    BigScratchPool& m_pool;
    BigDigits* m_numbers;
    uint32_t m_count;
};

}  // namespace Korvanta::Vessa::BigOps
