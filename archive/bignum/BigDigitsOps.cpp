// Schoolbook arithmetic on 32-bit digits with 64-bit products: sums,
// products and squares, normalised long division, and modular powers with
// two-bit windows. Temporaries come from the scratch pool.
#include "archive/bignum/BigDigitsOps.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Korvanta::Vessa {

// Lends out scratch slots and computes on vectors of digits stored lowest first. Sums, shifts and
// one-digit operations write straight into the result and size it so that an operand that is also
// the result keeps its digits, while a product or square goes through a scratch number in that
// case. Long division works on shifted copies and writes its results last. MulMod is a product
// followed by a division, and ModExp repeats such a pair along the exponent. Leases nest, so their
// sizes add up: ModExp holds four slots while MulMod takes one and DivMod three, eight of sixteen.
BigDigits* BigScratchPool::Take(uint32_t count) {
    // Take and Give keep m_count at or below kSize, so the subtraction cannot wrap. With 13 slots
    // out, a request for 3 succeeds and one for 4 gives null and takes nothing.
    if (count > kSize - m_count) {
        return nullptr;
    }
    BigDigits* numbers = &m_numbers[m_count];
    // Only the start index is reset. A slot keeps the digits of its last use, so the borrower has
    // to set a value before reading one.
    for (uint32_t i = 0; i < count; ++i) {
        numbers[i].m_first = 0;
    }
    m_count += count;
    return numbers;
}

// The topmost slots are the ones returned, so leases must end in the reverse order of their start,
// as nested scopes do. The clamp keeps the count from wrapping below 0.
void BigScratchPool::Give(uint32_t count) {
    m_count -= std::min(count, m_count);
}

namespace BigOps {
namespace {

// Copies the value of a into r when r is not a; used to hand a result held
// in a scratch number back to the caller.
bool MoveResult(BigDigits& r, const BigDigits& from) {
    return Copy(r, from);
}

}  // namespace

size_t SignificantLength(const BigDigits& x) {
    size_t n = Length(x);
    while (n > 0 && x.m_digits[x.m_first + n - 1] == 0) {
        --n;
    }
    return n;
}

// The count starts at m_first, and digits already present are kept; a caller that needs all zeros
// resizes to 0 first. The storage may move, so pointers from Data have to be taken afterwards.
bool Resize(BigDigits& x, size_t count) {
    try {
        x.m_digits.resize(size_t(x.m_first) + count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void Trim(BigDigits& x) {
    while (x.m_digits.size() > x.m_first && x.m_digits.back() == 0) {
        x.m_digits.pop_back();
    }
}

bool IsZero(const BigDigits& x) {
    return SignificantLength(x) == 0;
}

// A word of 0 is trimmed away again, so zero ends up as no digits at all.
bool SetWord(BigDigits& x, uint32_t w) {
    if (!Resize(x, 1)) {
        return false;
    }
    Data(x)[0] = w;
    Trim(x);
    return true;
}

// r keeps its own m_first; only the significant digits of a are carried over.
bool Copy(BigDigits& r, const BigDigits& a) {
    if (&r == &a) {
        return true;
    }
    const size_t n = SignificantLength(a);
    if (!Resize(r, n)) {
        return false;
    }
    std::copy_n(a.m_digits.data() + a.m_first, n, Data(r));
    return true;
}

// Digit reads 0 past the end, so {5} and {5, 0} compare equal and neither number has to be trimmed
// first.
int Compare(const BigDigits& a, const BigDigits& b) {
    const size_t n = std::max(Length(a), Length(b));
    for (size_t i = n; i-- > 0;) {
        const uint32_t x = Digit(a, i);
        const uint32_t y = Digit(b, i);
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return 0;
}

uint32_t BitLength(const BigDigits& x) {
    const size_t n = SignificantLength(x);
    if (n == 0) {
        return 0;
    }
    // The top digit is not 0 here, which __builtin_clz requires. {0, 1} gives 32 + (32 - 31) = 33.
    return uint32_t(32 * (n - 1)) + uint32_t(32 - __builtin_clz(Digit(x, n - 1)));
}

bool Add(BigDigits& r, const BigDigits& a, const BigDigits& b) {
    const size_t n = std::max(SignificantLength(a), SignificantLength(b));
    // Growing r keeps an aliased operand's digits and adds zeros above them.
    if (!Resize(r, n + 1)) {
        return false;
    }
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // The low half is the digit and the high half the carry: 0xFFFFFFFF + 1 stores 0 and
        // carries 1.
        carry += uint64_t(Digit(a, i)) + Digit(b, i);
        Data(r)[i] = uint32_t(carry);
        carry >>= 32;
    }
    Data(r)[n] = uint32_t(carry);
    Trim(r);
    return true;
}

bool Subtract(BigDigits& r, const BigDigits& a, const BigDigits& b) {
    // Tested before r is touched, so a refused subtraction leaves r as it was.
    if (Compare(a, b) < 0) {
        return false;
    }
    const size_t n = SignificantLength(a);
    if (n > Length(r) && !Resize(r, n)) {
        return false;
    }
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        // A negative difference wraps modulo 2^64 and sets bit 32: 0 - 1 stores 0xFFFFFFFF and
        // borrows 1.
        const uint64_t d = uint64_t(Digit(a, i)) - Digit(b, i) - borrow;
        Data(r)[i] = uint32_t(d);
        borrow = (d >> 32) & 1;
    }
    Resize(r, n);
    Trim(r);
    return true;
}

bool AddWord(BigDigits& r, const BigDigits& a, uint32_t w) {
    BigDigits word;
    return SetWord(word, w) && Add(r, a, word);
}

bool SubtractWord(BigDigits& r, const BigDigits& a, uint32_t w) {
    BigDigits word;
    return SetWord(word, w) && Subtract(r, a, word);
}

bool MultiplyWord(BigDigits& r, const BigDigits& a, uint32_t w) {
    const size_t n = SignificantLength(a);
    if (!Resize(r, std::max(Length(r), n + 1))) {
        return false;
    }
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // The largest sum is (2^32 - 1)^2 + 2^32 - 1, which still fits in 64 bits.
        carry += uint64_t(Digit(a, i)) * w;
        Data(r)[i] = uint32_t(carry);
        carry >>= 32;
    }
    Data(r)[n] = uint32_t(carry);
    // r already has at least n + 1 digits, so this can only shorten it and the answer needs no
    // check.
    Resize(r, n + 1);
    Trim(r);
    return true;
}

bool DivideWord(BigDigits* q, uint32_t* remainder, const BigDigits& a, uint32_t w) {
    if (w == 0) {
        return false;
    }
    const size_t n = SignificantLength(a);
    if (q != nullptr && n > Length(*q) && !Resize(*q, n)) {
        return false;
    }
    uint64_t rest = 0;
    for (size_t i = n; i-- > 0;) {
        // rest is below w before each step, so the quotient fits in one digit. {0, 1} divided by 3
        // gives 0 rest 1, then 0x55555555 rest 1. Digit i of a is read before digit i of q is
        // written, so q may be a.
        rest = (rest << 32) | Digit(a, i);
        if (q != nullptr) {
            Data(*q)[i] = uint32_t(rest / w);
        }
        rest %= w;
    }
    if (q != nullptr) {
        Resize(*q, n);
        Trim(*q);
    }
    if (remainder != nullptr) {
        *remainder = uint32_t(rest);
    }
    return true;
}

bool ShiftLeft(BigDigits& r, const BigDigits& a, uint32_t bits) {
    const size_t words = bits / 32;
    const uint32_t shift = bits % 32;
    const size_t n = SignificantLength(a);
    if (n == 0) {
        return Resize(r, 0);
    }
    if (!Resize(r, std::max(Length(r), n + words + 1))) {
        return false;
    }
    // From the top down, so that r may be a.
    uint32_t* out = Data(r);
    // Shifting a 32-bit digit by 32 is undefined, hence the separate case for whole-digit shifts.
    // With bits = 36, words is 1 and shift 4, and {0xF0000001} becomes {0, 0x10, 0xF}.
    out[n + words] = shift == 0 ? 0 : Digit(a, n - 1) >> (32 - shift);
    for (size_t i = n; i-- > 0;) {
        const uint32_t low = (shift == 0 || i == 0) ? 0 : Digit(a, i - 1) >> (32 - shift);
        out[i + words] = (Digit(a, i) << shift) | low;
    }
    // Cleared last, because these places still hold unread digits of a when r is a.
    std::fill_n(out, words, 0u);
    Resize(r, n + words + 1);
    Trim(r);
    return true;
}

bool ShiftRight(BigDigits& r, const BigDigits& a, uint32_t bits) {
    const size_t words = bits / 32;
    const uint32_t shift = bits % 32;
    const size_t n = SignificantLength(a);
    if (n <= words) {
        return Resize(r, 0);
    }
    const size_t count = n - words;
    if (count > Length(r) && !Resize(r, count)) {
        return false;
    }
    // From the bottom up, so that r may be a.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t high = (shift == 0) ? 0 : Digit(a, i + words + 1) << (32 - shift);
        Data(r)[i] = (Digit(a, i + words) >> shift) | high;
    }
    Resize(r, count);
    Trim(r);
    return true;
}

bool Multiply(BigDigits& r, const BigDigits& a, const BigDigits& b, BigScratchPool& pool) {
    // Partial sums would overwrite factor digits still to be read. The fresh scratch number is
    // neither factor, so the inner call takes the direct path.
    if (&r == &a || &r == &b) {
        ScratchLease t(pool, 1);
        return t.Ok() && Multiply(t[0], a, b, pool) && MoveResult(r, t[0]);
    }
    const size_t na = SignificantLength(a);
    const size_t nb = SignificantLength(b);
    // Emptied first so that the digits come back as zeros; the rows below add to what is already
    // there.
    if (!Resize(r, 0) || !Resize(r, na + nb)) {
        return false;
    }
    uint32_t* out = Data(r);
    const uint32_t* x = a.m_digits.data() + a.m_first;
    const uint32_t* y = b.m_digits.data() + b.m_first;
    for (size_t i = 0; i < na; ++i) {
        uint64_t carry = 0;
        const uint64_t xi = x[i];
        for (size_t j = 0; j < nb; ++j) {
            // At most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1, so the sum just fits.
            carry += xi * y[j] + out[i + j];
            out[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        // No earlier row has reached this digit, so it is assigned and not added to.
        out[i + nb] = uint32_t(carry);
    }
    Trim(r);
    return true;
}

bool Square(BigDigits& r, const BigDigits& a, BigScratchPool& pool) {
    if (&r == &a) {
        ScratchLease t(pool, 1);
        return t.Ok() && Square(t[0], a, pool) && MoveResult(r, t[0]);
    }
    const size_t n = SignificantLength(a);
    if (!Resize(r, 0) || !Resize(r, 2 * n)) {
        return false;
    }
    uint32_t* out = Data(r);
    const uint32_t* x = a.m_digits.data() + a.m_first;
    // Each cross product once ...
    for (size_t i = 0; i < n; ++i) {
        uint64_t carry = 0;
        const uint64_t xi = x[i];
        for (size_t j = i + 1; j < n; ++j) {
            carry += xi * x[j] + out[i + j];
            out[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        out[i + n] = uint32_t(carry);
    }
    // ... doubled, then the squares of the digits added in.
    uint32_t top = 0;
    // For {3, 2} the one cross product 6 lands in digit 1 and doubles to 12; the squares 9 and 4
    // then give {9, 12, 4}. Twice the cross products never exceeds the full square, so no bit is
    // lost at the top.
    for (size_t i = 0; i < 2 * n; ++i) {
        const uint32_t d = out[i];
        out[i] = (d << 1) | top;
        top = d >> 31;
    }
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t sq = uint64_t(x[i]) * x[i];
        carry += uint64_t(out[2 * i]) + uint32_t(sq);
        out[2 * i] = uint32_t(carry);
        carry >>= 32;
        carry += uint64_t(out[2 * i + 1]) + (sq >> 32);
        out[2 * i + 1] = uint32_t(carry);
        carry >>= 32;
    }
    Trim(r);
    return true;
}

// q and r may be operands but must not be the same number, since one result would overwrite the
// other.
bool DivMod(BigDigits* q, BigDigits* r, const BigDigits& a, const BigDigits& d, BigScratchPool& pool) {
    const size_t na = SignificantLength(a);
    const size_t nd = SignificantLength(d);
    if (nd == 0) {
        return false;
    }
    if (na < nd) {
        // The remainder is a itself. It is copied before q is emptied, because q may be a.
        if (r != nullptr && !Copy(*r, a)) {
            return false;
        }
        return q == nullptr || Resize(*q, 0);
    }
    if (nd == 1) {
        uint32_t rest = 0;
        if (!DivideWord(q, &rest, a, Digit(d, 0))) {
            return false;
        }
        return r == nullptr || SetWord(*r, rest);
    }

    ScratchLease t(pool, 3);
    if (!t.Ok()) {
        return false;
    }
    BigDigits& A = t[0];
    BigDigits& D = t[1];
    BigDigits& Q = t[2];
    // Normalise so that the divisor's top digit has its high bit set.
    const uint32_t s = uint32_t(__builtin_clz(Digit(d, nd - 1)));
    // Shifting both by s leaves the quotient unchanged and multiplies the remainder by 2^s, which
    // the last shift undoes. A top digit of 0x00010000 gives s = 15.
    if (!ShiftLeft(A, a, s) || !ShiftLeft(D, d, s)) {
        return false;
    }
    const size_t n = SignificantLength(D);
    const size_t total = SignificantLength(A);
    // The extra zero digit on top gives the first view its digit j + n.
    if (!Resize(A, total + 1) || !Resize(Q, 0) || !Resize(Q, total - n + 1)) {
        return false;
    }
    uint32_t* x = Data(A);
    const uint32_t* y = Data(D);
    const uint32_t t0 = y[n - 1];

    // The view is the n + 1 digits of x from j up. A nonzero top one already makes it larger than
    // D, and equality counts as enough for one more subtraction.
    auto viewAtLeastD = [&](size_t j) {
        if (x[j + n] != 0) {
            return true;
        }
        for (size_t i = n; i-- > 0;) {
            if (x[j + i] != y[i]) {
                return x[j + i] > y[i];
            }
        }
        return true;
    };
    // The carry of the multiplication and the borrow of the subtraction run separately and meet in
    // the top digit. factor must not exceed the true quotient digit, or the view would wrap below
    // 0.
    auto subtractTimes = [&](size_t j, uint64_t factor) {
        uint64_t carry = 0;
        uint64_t borrow = 0;
        for (size_t i = 0; i < n; ++i) {
            carry += factor * y[i];
            const uint64_t diff = uint64_t(x[j + i]) - uint32_t(carry) - borrow;
            x[j + i] = uint32_t(diff);
            borrow = (diff >> 32) & 1;
            carry >>= 32;
        }
        x[j + n] = uint32_t(uint64_t(x[j + n]) - carry - borrow);
    };

    // Each step leaves a view below D, so the next one is below D * 2^32 and its quotient digit
    // fits in 32 bits.
    for (size_t j = total - n + 1; j-- > 0;) {
        // The estimate over the top digit plus one never exceeds the true
        // quotient digit; the loop below corrects it upwards.
        uint64_t estimate = 0;
        // t0 + 1 would be 2^32, and dividing by that leaves just the top digit.
        if (t0 == 0xFFFFFFFFu) {
            estimate = x[j + n];
        } else {
            estimate = ((uint64_t(x[j + n]) << 32) | x[j + n - 1]) / (uint64_t(t0) + 1);
        }
        if (estimate > 0) {
            subtractTimes(j, estimate);
        }
        // With t0 at least 2^31 the estimate is only a few short, so this loop stays brief.
        while (viewAtLeastD(j)) {
            ++estimate;
            subtractTimes(j, 1);
        }
        Data(Q)[j] = uint32_t(estimate);
    }
    Trim(Q);
    if (r != nullptr && !ShiftRight(*r, A, s)) {
        return false;
    }
    return q == nullptr || Copy(*q, Q);
}

bool MulMod(BigDigits& r, const BigDigits& a, const BigDigits& b, const BigDigits& m, BigScratchPool& pool) {
    ScratchLease t(pool, 1);
    return t.Ok() && Multiply(t[0], a, b, pool) && DivMod(nullptr, &r, t[0], m, pool);
}

// r is written only at the very end, so it may be base, e or m, which are read until then.
bool ModExp(BigDigits& r, const BigDigits& base, const BigDigits& e, const BigDigits& m,
            BigScratchPool& pool) {
    if (IsZero(m)) {
        return false;
    }
    const size_t ne = SignificantLength(e);
    if (ne == 0) {
        return SetWord(r, 1);
    }
    ScratchLease t(pool, 4);
    if (!t.Ok()) {
        return false;
    }
    BigDigits& second = t[0];
    BigDigits& third = t[1];
    BigDigits& result = t[2];
    BigDigits& product = t[3];
    // The first window entry is the base as given.
    if (!MulMod(second, base, base, m, pool) || !MulMod(third, second, base, m, pool) ||
        !SetWord(result, 1)) {
        return false;
    }
    // Indexed by the two exponent bits; entry 0 is not used, as a zero window multiplies by
    // nothing.
    const BigDigits* table[4] = {nullptr, &base, &second, &third};
    for (size_t i = ne; i-- > 0;) {
        const uint32_t digit = Digit(e, i);
        int group = 15;
        if (i == ne - 1) {
            // Skips leading zero pairs; the top digit is not 0, so the loop stops. For e = 13,
            // binary 1101, it starts at group 1: 1^4 * base^3, then (base^3)^4 * base = base^13.
            while (((digit >> (2 * group)) & 3) == 0) {
                --group;
            }
        }
        for (; group >= 0; --group) {
            for (int k = 0; k < 2; ++k) {
                // product and result are different numbers, so Square and Multiply need no slot of
                // their own here.
                if (!Square(product, result, pool) || !DivMod(nullptr, &result, product, m, pool)) {
                    return false;
                }
            }
            const uint32_t bits = (digit >> (2 * group)) & 3;
            if (bits != 0 && (!Multiply(product, result, *table[bits], pool) ||
                              !DivMod(nullptr, &result, product, m, pool))) {
                return false;
            }
        }
    }
    return Copy(r, result);
}

}  // namespace BigOps
}  // namespace Korvanta::Vessa
