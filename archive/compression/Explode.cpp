// The explode decoder: bits least significant first, the format's three fixed
// Huffman codes (stored bit-inverted), and a 4096-byte window that is handed
// to the output each time it fills.
#include "archive/compression/Explode.h"

#include <array>
#include <cstddef>

namespace System_ArcComp {
namespace {

// Also the farthest distance a match can name: high 63 with six low bits of 63 gives 63 * 64 + 63
// + 1 = 4096.
constexpr uint32_t kWindowSize = 4096;
// The last length symbol with all its extra bits set, 264 + 255, so the longest real match is 518
// bytes.
constexpr uint32_t kEndLength = 519;
constexpr uint32_t kMaxCodeBits = 13;

// Code lengths in the format's compact form: each byte b stands for
// (b >> 4) + 1 symbols in a row with code length b & 15.
constexpr uint8_t kLiteralLengths[] = {
    11, 124, 8,  7,  28, 7,  188, 13,  76,  4,   10,  8,   12, 10, 12, 10, 8,  23, 8,  9,  7,  6,  7,  8,  7,
    6,  55,  8,  23, 24, 12, 11,  7,   9,   11,  12,  6,   7,  22, 5,  7,  24, 6,  11, 9,  6,  7,  22, 7,  11,
    38, 7,   9,  8,  25, 11, 8,   11,  9,   12,  8,   12,  5,  38, 5,  38, 5,  11, 7,  5,  6,  21, 6,  10, 53,
    8,  7,   24, 10, 27, 44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
// Read as runs: 2 is one symbol of length 2, 35 (0x23) three of length 3, 36 three of length 4, 53
// four of length 5, 38 three of length 6 and 23 two of length 7, 16 symbols in all.
constexpr uint8_t kLengthLengths[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t kDistanceLengths[] = {2, 20, 53, 230, 247, 151, 248};

// Symbol 0, which has the shortest code, means length 3, and symbol 1 means 2. From symbol 8 on,
// extra bits are added to the base: symbol 8 covers 10 and 11, symbol 9 covers 12 to 15.
constexpr uint16_t kLengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr size_t kMaxSymbols = 256;

// A canonical code: how many symbols have each length, and the symbols in
// order of length, then value.
struct HuffmanCode {
    std::array<uint16_t, kMaxCodeBits + 1> m_count{};
    std::array<uint16_t, kMaxSymbols> m_symbol{};
    bool m_complete = false;  // the lengths fill the code space exactly
};

// Evaluated at compile time for the three tables, so a wrong table stops the build at the
// static_assert below instead of failing in a decode.
template <size_t Symbols, size_t N>
constexpr HuffmanCode BuildCode(const uint8_t (&compact)[N]) {
    static_assert(Symbols <= kMaxSymbols);
    std::array<uint8_t, Symbols> lengths{};
    size_t symbols = 0;
    for (uint8_t b : compact) {
        // The bound on symbols keeps a table with too many runs from writing past lengths.
        for (int i = 0; i <= (b >> 4) && symbols < Symbols; ++i) {
            lengths[symbols++] = b & 15;
        }
    }
    HuffmanCode code;
    uint32_t space = 0;
    for (size_t s = 0; s < Symbols; ++s) {
        ++code.m_count[lengths[s]];
        // A code of length n takes 2^(13 - n) of the 8192 possible 13-bit strings. For the length
        // code that is 2048 + 3072 + 1536 + 1024 + 384 + 128 = 8192, exactly full.
        space += 1u << (kMaxCodeBits - lengths[s]);
    }
    size_t next = 0;
    // Decode finds a symbol by its rank, so symbols must lie by length and, within one length, by
    // rising value.
    for (uint32_t length = 1; length <= kMaxCodeBits; ++length) {
        for (size_t s = 0; s < Symbols; ++s) {
            if (lengths[s] == length) {
                code.m_symbol[next++] = uint16_t(s);
            }
        }
    }
    // The first test catches a table that names too few symbols, the second a symbol with length
    // 0, the third a code space that is not filled exactly.
    code.m_complete = symbols == Symbols && next == Symbols && space == (1u << kMaxCodeBits);
    return code;
}

constexpr HuffmanCode kLiteralCode = BuildCode<256>(kLiteralLengths);
constexpr HuffmanCode kLengthCode = BuildCode<16>(kLengthLengths);
constexpr HuffmanCode kDistanceCode = BuildCode<64>(kDistanceLengths);
// Complete codes leave no bit string without a symbol, so decoding can only
// fail by running out of input.
static_assert(kLiteralCode.m_complete && kLengthCode.m_complete && kDistanceCode.m_complete);

class BitReader {
public:
    BitReader(ExplodeInputFunction input, void* context) : m_input(input), m_context(context) {}

    // False when the input ends first; the input function is not asked again
    // once it has delivered nothing.
    bool Read(uint32_t count, uint32_t* value) {
        // Bytes are fetched only when needed. Callers ask for at most 8 bits, so m_bits holds 15
        // at the most. A count of 0, as for length symbols without extra bits, yields 0 and
        // succeeds even at the end of the input.
        while (m_bitCount < count) {
            if (m_left == 0) {
                if (m_ended || (m_left = m_input(m_context, &m_data)) == 0) {
                    m_ended = true;
                    return false;
                }
            }
            m_bits |= uint32_t(*m_data++) << m_bitCount;
            --m_left;
            m_bitCount += 8;
        }
        *value = m_bits & ((1u << count) - 1);
        m_bits >>= count;
        m_bitCount -= count;
        return true;
    }

    // Code bits arrive most significant first and inverted.
    bool Decode(const HuffmanCode& code, uint32_t* symbol) {
        uint32_t value = 0;
        uint32_t first = 0;
        uint32_t index = 0;
        // At each length, first is the lowest code of that length and index the rank of its
        // symbol. With the length code, input bits 1, 0, 1 invert to 0, 1, 0: no code has length
        // 1, value 1 misses the single code 0 of length 2, then first is 2, index 1 and value 2,
        // which gives symbol 1.
        for (uint32_t length = 1; length <= kMaxCodeBits; ++length) {
            uint32_t bit = 0;
            if (!Read(1, &bit)) {
                return false;
            }
            value |= bit ^ 1;
            const uint32_t count = code.m_count[length];
            // The difference cannot wrap: a miss means value is at least first + count, and both
            // are doubled alike for the next length.
            if (value - first < count) {
                *symbol = code.m_symbol[index + value - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return false;  // not reached: the codes are complete
    }

private:
    ExplodeInputFunction m_input;
    void* m_context;
    const uint8_t* m_data = nullptr;
    uint32_t m_left = 0;
    uint32_t m_bits = 0;
    uint32_t m_bitCount = 0;
    bool m_ended = false;
};

class OutputWindow {
public:
    OutputWindow(ExplodeOutputFunction output, void* context) : m_output(output), m_context(context) {}

    // Until the first flush only the slots below m_position hold output, and a longer distance
    // would read uninitialised bytes. After it the whole window is filled.
    bool CanReach(uint32_t distance) const { return m_flushed || distance <= m_position; }

    bool Put(uint8_t value) {
        m_window[m_position++] = value;
        if (m_position < kWindowSize) {
            return true;
        }
        // Reset before delivery, so FlushRest does not hand out the same block again. The bytes
        // stay in place for later matches to read.
        m_position = 0;
        m_flushed = true;
        return m_output(m_context, m_window, kWindowSize) == 0;
    }

    // Byte by byte: a match may overlap what it writes.
    bool Copy(uint32_t distance, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) {
            // The index wraps round the window: at position 2 a distance of 5 reads slot 4093. A
            // distance of 4096 reads the very slot that Put then overwrites with the same value.
            // Distance 1 repeats the last byte length times.
            if (!Put(m_window[(m_position + kWindowSize - distance) % kWindowSize])) {
                return false;
            }
        }
        return true;
    }

    // Position 0 means nothing is waiting, so the output function is not called with an empty
    // block.
    bool FlushRest() { return m_position == 0 || m_output(m_context, m_window, m_position) == 0; }

private:
    ExplodeOutputFunction m_output;
    void* m_context;
    uint8_t m_window[kWindowSize];
    uint32_t m_position = 0;
    bool m_flushed = false;
};

// The symbol loop; kExplodeOk at the end code.
int32_t DecodeSymbols(BitReader& reader, OutputWindow& window, uint32_t literalMode,
                      uint32_t dictionaryBits) {
    for (;;) {
        uint32_t isMatch = 0;
        if (!reader.Read(1, &isMatch)) {
            return kExplodeInputExhausted;
        }
        if (!isMatch) {
            uint32_t literal = 0;
            // In mode 0 a literal is eight plain bits, least significant first and not inverted.
            const bool read = literalMode ? reader.Decode(kLiteralCode, &literal) : reader.Read(8, &literal);
            if (!read) {
                return kExplodeInputExhausted;
            }
            if (!window.Put(uint8_t(literal))) {
                return kExplodeOutputRefused;
            }
            continue;
        }
        uint32_t symbol = 0;
        uint32_t extra = 0;
        if (!reader.Decode(kLengthCode, &symbol) || !reader.Read(kLengthExtra[symbol], &extra)) {
            return kExplodeInputExhausted;
        }
        const uint32_t length = kLengthBase[symbol] + extra;
        // Must be tested before the distance is read, because none follows the end code.
        if (length == kEndLength) {
            return kExplodeOk;
        }
        // Two-byte matches take two low bits whatever the header says, and so reach back 256 bytes
        // at most; longer ones reach 1024, 2048 or 4096 with 4, 5 or 6 bits.
        const uint32_t lowBits = length == 2 ? 2 : dictionaryBits;
        uint32_t high = 0;
        uint32_t low = 0;
        if (!reader.Decode(kDistanceCode, &high) || !reader.Read(lowBits, &low)) {
            return kExplodeInputExhausted;
        }
        // With six low bits, high 3 and low 5 give 3 * 64 + 5 + 1 = 198. The 1 makes the smallest
        // distance the byte just written.
        const uint32_t distance = (high << lowBits) + low + 1;
        if (!window.CanReach(distance)) {
            return kExplodeBadDistance;
        }
        if (!window.Copy(distance, length)) {
            return kExplodeOutputRefused;
        }
    }
}

}  // namespace

int32_t Explode(ExplodeInputFunction input, void* inputContext, ExplodeOutputFunction output,
                void* outputContext) {
    BitReader reader(input, inputContext);
    uint32_t literalMode = 0;
    uint32_t dictionaryBits = 0;
    if (!reader.Read(8, &literalMode) || !reader.Read(8, &dictionaryBits)) {
        return kExplodeInputExhausted;
    }
    if (literalMode > 1) {
        return kExplodeBadLiteralMode;
    }
    // More than 6 bits would allow distances beyond the window.
    if (dictionaryBits < 4 || dictionaryBits > 6) {
        return kExplodeBadDictionaryBits;
    }
    OutputWindow window(output, outputContext);
    int32_t result = DecodeSymbols(reader, window, literalMode, dictionaryBits);
    // Input that ends early still has its decoded bytes delivered, and the result stays
    // kExplodeInputExhausted even if they are refused. After a refusal or a bad distance nothing
    // more is delivered.
    if (result == kExplodeOk || result == kExplodeInputExhausted) {
        if (!window.FlushRest() && result == kExplodeOk) {
            result = kExplodeOutputRefused;
        }
    }
    return result;
}

}  // namespace System_ArcComp
