// The fixture's unit coders. The implode encoder builds the format's three
// fixed Huffman codes from their compact length lists and writes each code
// bit-inverted, most significant bit first, into an LSB-first bit stream.
#include "testbed/archive/ArchiveFixtureCoders.h"

#include <bzlib.h>
#include <lzma/LzmaEnc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace KvTest::FixtureCoders {
namespace {

// --- zero-run ---------------------------------------------------------------

size_t ZeroRunAt(const Bytes& data, size_t position) {
    // The result is 0 at a nonzero byte and at the end of the data, so callers may ask at any
    // position up to the size.
    size_t end = position;
    while (end < data.size() && data[end] == 0) {
        ++end;
    }
    return end - position;
}

// --- implode ----------------------------------------------------------------

class BitWriter {
public:
    void Put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            PutBit((value >> i) & 1);
        }
    }
    // A Huffman code as the decoder reads it: most significant code bit
    // first, each bit inverted.
    void PutCode(uint32_t code, uint32_t length) {
        // The test reads i before lowering it, so the unsigned counter ends cleanly after bit 0.
        // Code 10 in binary with length 2 is written as 0, then 1.
        for (uint32_t i = length; i-- > 0;) {
            PutBit(((code >> i) & 1) ^ 1);
        }
    }
    Bytes Finish() { return m_bytes; }

private:
    void PutBit(uint32_t bit) {
        // A fresh zero byte is added at each multiple of eight bits, so the OR below has a clear
        // place to land and the unused high bits of the last byte stay 0.
        if (m_used % 8 == 0) {
            m_bytes.push_back(0);
        }
        m_bytes.back() |= uint8_t(bit << (m_used % 8));
        ++m_used;
    }
    Bytes m_bytes;
    // Counts the bits of the whole stream, not just those in the last byte.
    uint64_t m_used = 0;
};

// Two arrays indexed by symbol. A code is meaningful only with its length, because leading zeros
// count as code bits.
struct HuffmanCode {
    std::vector<uint32_t> m_codes;
    std::vector<uint32_t> m_lengths;
};

// Each byte b stands for (b >> 4) + 1 symbols of length b & 15; codes are
// canonical, shorter first, lower symbol first.
HuffmanCode BuildCode(std::initializer_list<uint8_t> compact, size_t symbols) {
    HuffmanCode code;
    for (uint8_t b : compact) {
        // The byte 35 is 0x23 and so yields three symbols of length 3.
        for (int i = 0; i <= b >> 4; ++i) {
            code.m_lengths.push_back(b & 15u);
        }
    }
    // A mistyped list is caught here, before the loops below index the lengths by symbol.
    if (code.m_lengths.size() != symbols) {
        throw std::logic_error("implode code table has the wrong symbol count");
    }
    code.m_codes.assign(symbols, 0);
    uint32_t next = 0;
    for (uint32_t length = 1; length <= 16; ++length) {
        for (size_t s = 0; s < symbols; ++s) {
            if (code.m_lengths[s] == length) {
                // For the length code, symbol 0 gets 00, then the shift below turns the next value
                // 1 into 2, so symbols 1 to 3 get 010, 011 and 100. The shift keeps longer codes
                // from starting with a shorter one.
                code.m_codes[s] = next++;
            }
        }
        next <<= 1;
    }
    return code;
}

const HuffmanCode& LiteralCode() {
    static const HuffmanCode code =
        BuildCode({11, 124, 8,   7,   28,  7,   188, 13, 76, 4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,
                   7,  6,   7,   8,   7,   6,   55,  8,  23, 24, 12, 11, 7,  9,  11, 12, 6,  7,  22, 5,
                   7,  24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,  11, 9,  12,
                   8,  12,  5,   38,  5,   38,  5,   11, 7,  5,  6,  21, 6,  10, 53, 8,  7,  24, 10, 27,
                   44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173},
                  256);
    return code;
}

const HuffmanCode& LengthCode() {
    static const HuffmanCode code = BuildCode({2, 35, 36, 53, 38, 23}, 16);
    return code;
}

const HuffmanCode& DistanceCode() {
    static const HuffmanCode code = BuildCode({2, 20, 53, 230, 247, 151, 248}, 64);
    return code;
}

constexpr std::array<uint32_t, 16> kLengthBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<uint32_t, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint32_t kEndLength = 519;
// One less than the end mark's length, so a real match can't be read as the end of the stream.
constexpr uint32_t kMaxMatch = 518;

void PutLength(BitWriter& bits, uint32_t length) {
    for (size_t s = 0; s < kLengthBase.size(); ++s) {
        // The ranges cover 2 to 519 without overlap, with length 3 at symbol 0 and length 2 at
        // symbol 1. Length 20 falls to symbol 10, base 16, and its remainder 4 goes out in 3 extra
        // bits.
        if (length >= kLengthBase[s] && length < kLengthBase[s] + (1u << kLengthExtra[s])) {
            bits.PutCode(LengthCode().m_codes[s], LengthCode().m_lengths[s]);
            bits.Put(length - kLengthBase[s], kLengthExtra[s]);
            return;
        }
    }
    throw std::logic_error("implode length out of range");
}

uint32_t MaxDistance(uint32_t length, uint8_t dictionaryBits) {
    // A distance is sent as one of 64 symbols plus low bits, 2 of them for a match of length 2 and
    // dictionaryBits otherwise. These limits, 256 and up to 4096, keep the symbol inside the
    // table.
    return length == 2 ? 64u << 2 : 64u << dictionaryBits;
}

}  // namespace

Bytes ZlibStream(const Bytes& data, int level) {
    uLongf capacity = compressBound(uLong(data.size()));
    // compress2 takes the room available in capacity and replaces it with the length written,
    // hence the resize afterwards.
    Bytes out(capacity);
    if (compress2(out.data(), &capacity, data.data(), uLong(data.size()), level) != Z_OK) {
        throw std::runtime_error("zlib failed on a fixture unit");
    }
    out.resize(capacity);
    return out;
}

Bytes Bzip2Stream(const Bytes& data) {
    // Leaves room for data that bzip2 can't shrink, since its output may be longer than the input.
    unsigned int capacity = unsigned(data.size() + data.size() / 100 + 600);
    Bytes out(capacity);
    Bytes input = data;  // the library's signature takes a mutable source
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &capacity,
                                 reinterpret_cast<char*>(input.data()), unsigned(input.size()), 9, 0,
                                 0) != BZ_OK) {
        throw std::runtime_error("bzip2 failed on a fixture unit");
    }
    out.resize(capacity);
    return out;
}

Bytes LzmaBody(const Bytes& data) {
    static ISzAlloc allocator = {[](void*, size_t size) { return std::malloc(size); },
                                 [](void*, void* address) { std::free(address); }};
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.dictSize = 1 << 16;
    properties.numThreads = 1;
    // The 14 bytes are one leading zero, five property bytes and an eight-byte length. The encoder
    // writes straight behind them and the head is filled in once the properties are known.
    constexpr size_t kHead = 14;
    SizeT capacity = data.size() + data.size() / 2 + 1024;
    Bytes out(kHead + capacity);
    Byte encodedProperties[LZMA_PROPS_SIZE];
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    // The 0 after the properties size turns off the end marker, so the length in the head tells a
    // reader where the data stops.
    if (LzmaEncode(out.data() + kHead, &capacity, data.data(), data.size(), &properties, encodedProperties,
                   &propertiesSize, 0, nullptr, &allocator, &allocator) != SZ_OK ||
        propertiesSize != LZMA_PROPS_SIZE) {
        throw std::runtime_error("LZMA failed on a fixture unit");
    }
    out[0] = 0;
    std::copy(encodedProperties, encodedProperties + LZMA_PROPS_SIZE, out.begin() + 1);
    for (size_t i = 0; i < 8; ++i) {
        out[6 + i] = uint8_t(uint64_t(data.size()) >> (8 * i));
    }
    out.resize(kHead + capacity);
    return out;
}

Bytes SparseStream(const Bytes& data) {
    const uint32_t length = uint32_t(data.size());
    Bytes out = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
    size_t position = 0;
    while (position < data.size()) {
        const size_t zeros = ZeroRunAt(data, position);
        // Shorter zero runs go into literals. A run of 200 zeros becomes control 0x7F for 130 and
        // 0x43 for the other 70.
        if (zeros >= 3) {
            const size_t run = std::min<size_t>(zeros, 130);
            out.push_back(uint8_t(run - 3));
            position += run;
            continue;
        }
        size_t end = position;
        // The run at position is shorter than 3 here, so at least one byte is taken and the outer
        // loop moves on. One or two zeros inside the literal don't end it, but three do.
        while (end < data.size() && end - position < 128 && ZeroRunAt(data, end) < 3) {
            ++end;
        }
        out.push_back(uint8_t(0x80 | (end - position - 1)));
        out.insert(out.end(), data.begin() + ptrdiff_t(position), data.begin() + ptrdiff_t(end));
        position = end;
    }
    return out;
}

Bytes ImplodeStream(const Bytes& data, uint8_t literalMode, uint8_t dictionaryBits) {
    if (literalMode > 1 || dictionaryBits < 4 || dictionaryBits > 6) {
        throw std::logic_error("implode header out of range");
    }
    BitWriter bits;
    bits.Put(literalMode, 8);
    bits.Put(dictionaryBits, 8);
    // Candidate positions by their first two bytes, newest last.
    std::unordered_map<uint32_t, std::vector<size_t>> seen;
    // Reads two bytes, so callers must check that a byte follows the position.
    const auto key = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
    size_t position = 0;
    while (position < data.size()) {
        uint32_t bestLength = 0;
        size_t bestDistance = 0;
        if (position + 1 < data.size()) {
            const auto found = seen.find(key(position));
            if (found != seen.end()) {
                const std::vector<size_t>& candidates = found->second;
                size_t tried = 0;
                // Newest first and at most 64 tries, which bounds the work on repetitive data.
                // Because a later candidate must be strictly longer to win, the nearest of equal
                // matches is kept.
                for (auto it = candidates.rbegin(); it != candidates.rend() && tried < 64; ++it, ++tried) {
                    const size_t distance = position - *it;
                    uint32_t length = 0;
                    // The source may run into the bytes being matched. In four equal bytes, the
                    // first is a literal and the rest match at distance 1 with length 3.
                    while (length < kMaxMatch && position + length < data.size() &&
                           data[*it + length] == data[position + length]) {
                        ++length;
                    }
                    if (distance <= MaxDistance(length, dictionaryBits) && length > bestLength) {
                        bestLength = length;
                        bestDistance = distance;
                    } else if (length > 2 && distance > MaxDistance(length, dictionaryBits)) {
                        break;  // older candidates lie further still
                    }
                }
            }
        }
        const uint32_t advance = bestLength >= 2 ? bestLength : 1;
        if (bestLength >= 2) {
            bits.Put(1, 1);
            PutLength(bits, bestLength);
            const uint32_t lowBits = bestLength == 2 ? 2 : dictionaryBits;
            const uint32_t value = uint32_t(bestDistance - 1);
            // With distance 100, length 3 and 6 dictionary bits, the value 99 gives symbol 1 and
            // low bits 35. At length 2 it gives symbol 24 and low bits 3.
            const uint32_t symbol = value >> lowBits;
            bits.PutCode(DistanceCode().m_codes[symbol], DistanceCode().m_lengths[symbol]);
            bits.Put(value & ((1u << lowBits) - 1), lowBits);
        } else {
            bits.Put(0, 1);
            if (literalMode == 0) {
                bits.Put(data[position], 8);
            } else {
                bits.PutCode(LiteralCode().m_codes[data[position]], LiteralCode().m_lengths[data[position]]);
            }
        }
        // Positions inside a match are recorded too, so later matches can start there. The last
        // byte begins no pair and is left out.
        for (uint32_t i = 0; i < advance; ++i, ++position) {
            if (position + 1 < data.size()) {
                seen[key(position)].push_back(position);
            }
        }
    }
    // The end mark is a match flag and a length with no distance after it.
    bits.Put(1, 1);
    PutLength(bits, kEndLength);
    return bits.Finish();
}

uint8_t TypeByte(FixtureMethod method) {
    switch (method) {
        case FixtureMethod::kPlain:
            return 0;
        case FixtureMethod::kZlib:
            return 0x02;
        case FixtureMethod::kBzip2:
            return 0x10;
        case FixtureMethod::kLzma:
            // This equals the bzip2 and zlib bits joined, but here it stands for LZMA alone and
            // not for a chain of the two.
            return 0x12;
        case FixtureMethod::kSparse:
            return 0x20;
        case FixtureMethod::kSparseZlib:
            return 0x22;
        case FixtureMethod::kSparseBzip2:
            return 0x30;
        case FixtureMethod::kImplode:
            return 0x08;
    }
    return 0;
}

Bytes EncodeUnit(FixtureMethod method, const Bytes& data, const UnitOptions& options, bool* shrunk) {
    Bytes body;
    switch (method) {
        case FixtureMethod::kPlain:
            break;
        case FixtureMethod::kZlib:
            body = ZlibStream(data, options.m_zlibLevel);
            break;
        case FixtureMethod::kBzip2:
            body = Bzip2Stream(data);
            break;
        case FixtureMethod::kLzma:
            body = LzmaBody(data);
            break;
        case FixtureMethod::kSparse:
            body = SparseStream(data);
            break;
        case FixtureMethod::kSparseZlib:
            // Zero runs are coded first and the result is compressed, so a reader has to undo zlib
            // before expanding the runs.
            body = ZlibStream(SparseStream(data), options.m_zlibLevel);
            break;
        case FixtureMethod::kSparseBzip2:
            body = Bzip2Stream(SparseStream(data));
            break;
        case FixtureMethod::kImplode:
            body = ImplodeStream(data, options.m_implodeLiteralMode, options.m_implodeDictionaryBits);
            break;
    }
    Bytes unit;
    const bool typed = !(method == FixtureMethod::kImplode && options.m_bareImplode);
    if (method != FixtureMethod::kPlain) {
        if (typed) {
            unit.push_back(TypeByte(method));
        }
        unit.insert(unit.end(), body.begin(), body.end());
    }
    // The type byte counts towards the size, so a stream just one byte shorter than the data is
    // stored plain. Empty data is never coded.
    const bool coded = method != FixtureMethod::kPlain && unit.size() < data.size();
    if (shrunk) {
        *shrunk = coded;
    }
    return coded ? unit : data;
}

}  // namespace KvTest::FixtureCoders
