// Test data for the compression layer: inputs of the shapes the coders care
// about, and a small implode writer built from the format's description (not
// from the decoder) for explode fixtures.
#pragma once

#include <lzma/Types.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace ArcCompTest {

using Bytes = std::vector<uint8_t>;

// Produces repeatable test inputs and hand-built implode streams. MakeData grows a buffer from a
// seeded generator according to the DataKind. ImplodeWriter::Encode searches its input for earlier
// matches and sends literals, matches and an end mark to a BitWriter, taking the variable-length
// codes from ImplodeCode tables. The BitWriter packs these bits behind two header bytes, and
// Finish must come last because it flushes the partial byte.
enum class DataKind { Zeros, Sparse, Text, Random };

// Gives the names used in failure messages; a value outside the enum yields "?".
inline const char* DataKindName(DataKind kind) {
    switch (kind) {
        case DataKind::Zeros:
            return "zeros";
        case DataKind::Sparse:
            return "sparse";
        case DataKind::Text:
            return "text";
        case DataKind::Random:
            return "random";
    }
    return "?";
}

// The same kind and seed give the same bytes; a shorter length is a prefix.
inline Bytes MakeData(DataKind kind, size_t length, uint32_t seed = 1) {
    static const char* const kWords[] = {"archive ", "sector ",   "table ", "block ",  "hash ",   "the ",
                                         "of ",      "compress ", "zero ",  "stream ", "window ", "\n"};
    // The standard fixes this generator's output for a seed. Reducing it with % avoids the
    // library's distributions, whose results may differ between platforms.
    std::mt19937 random(seed);
    Bytes data;
    data.reserve(length + 16);
    while (data.size() < length) {
        switch (kind) {
            case DataKind::Zeros:
                data.push_back(0);
                break;
            case DataKind::Sparse: {
                const size_t zeros = random() % 200;
                data.insert(data.end(), zeros, 0);
                // At least one literal is added, so the loop moves on even when the zero run is
                // empty. Literals are 1 to 16 and never 0, so they always end the run before them.
                const size_t literals = 1 + random() % 40;
                for (size_t i = 0; i < literals; ++i) {
                    data.push_back(uint8_t(1 + random() % 16));
                }
                break;
            }
            case DataKind::Text: {
                const std::string word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
                data.insert(data.end(), word.begin(), word.end());
                break;
            }
            case DataKind::Random:
                data.push_back(uint8_t(random()));
                break;
        }
    }
    // Words and runs may overshoot and are cut here. Nothing above depends on length except when
    // to stop, which is what makes shorter results prefixes of longer ones.
    data.resize(length);
    return data;
}

// The LZMA SDK's allocator over the heap, for coder calls outside the arena.
inline ISzAlloc* HeapLzmaAllocator() {
    // Static, so the returned pointer stays valid. Lambdas without captures convert to the plain
    // function pointers the SDK's struct holds.
    static ISzAlloc allocator = {[](void*, size_t size) { return std::malloc(size); },
                                 [](void*, void* address) { std::free(address); }};
    return &allocator;
}

inline Bytes Hex(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values) {
        bytes.push_back(uint8_t(v));
    }
    return bytes;
}

// Bits least significant first, as the implode stream stores them.
class BitWriter {
public:
    // Put(6, 3) sends 0, 1, 1. A count of 0 sends nothing, which PutLength relies on for lengths
    // without extra bits.
    void Put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            PutBit((value >> i) & 1);
        }
    }
    // A Huffman code goes out most significant bit first.
    void PutCode(uint32_t code, uint32_t length) {
        // The test comes before the decrement, so the unsigned counter ends the loop at 0 without
        // the body seeing a wrapped value. PutCode(6, 3) sends 1, 1, 0.
        for (uint32_t i = length; i-- > 0;) {
            PutBit((code >> i) & 1);
        }
    }
    // Pads the last byte with zero bits at its high end. The pending bits are not cleared, so a
    // second call would append that byte again.
    Bytes Finish() {
        if (m_count) {
            m_bytes.push_back(uint8_t(m_pending));
        }
        return m_bytes;
    }
    // Open to the caller so that Encode can place whole header bytes before the first bit.
    Bytes m_bytes;

private:
    void PutBit(uint32_t bit) {
        // m_count stays between 0 and 7 from call to call, so each bit lands just above those
        // already pending.
        m_pending |= bit << m_count;
        if (++m_count == 8) {
            m_bytes.push_back(uint8_t(m_pending));
            m_pending = 0;
            m_count = 0;
        }
    }
    uint32_t m_pending = 0;
    uint32_t m_count = 0;
};

// Canonical codes from compact length lists, stored bit-inverted.
struct ImplodeCode {
    std::vector<uint32_t> m_code;
    std::vector<uint32_t> m_length;

    // Each list value covers a run of symbols: the high four bits are the run length less one, the
    // low four the code length. 35 is 0x23, three symbols of 3 bits.
    explicit ImplodeCode(std::initializer_list<int> compact) {
        for (int b : compact) {
            for (int i = 0; i <= (b >> 4); ++i) {
                m_length.push_back(uint32_t(b & 15));
            }
        }
        m_code.resize(m_length.size());
        uint32_t code = 0;
        for (uint32_t length = 1; length <= 16; ++length) {
            for (size_t s = 0; s < m_length.size(); ++s) {
                if (m_length[s] == length) {
                    // Codes count upward in symbol order within a length and are then inverted
                    // within that many bits. In the Length table, symbol 0 has 2 bits and code 0,
                    // stored as 3; symbols 1 to 3 have codes 2, 3 and 4, stored as 5, 4 and 3.
                    m_code[s] = ~code++ & ((1u << length) - 1);
                }
            }
            code <<= 1;
        }
    }
};

// Greedy implode: matches from hash chains of the last few positions.
class ImplodeWriter {
public:
    // dictionaryBits is the number of low distance bits sent uncoded; a literalMode of 0 sends
    // literals as plain bytes.
    ImplodeWriter(uint32_t literalMode, uint32_t dictionaryBits)
        : m_literalMode(literalMode), m_dictionaryBits(dictionaryBits) {}

    Bytes Encode(const Bytes& data) {
        BitWriter writer;
        writer.m_bytes = {uint8_t(m_literalMode), uint8_t(m_dictionaryBits)};
        // This is the furthest distance the 64 distance symbols can express: 1024 for 4 dictionary
        // bits.
        const size_t maxDistance = size_t(64) << m_dictionaryBits;
        std::unordered_map<uint32_t, std::vector<size_t>> chains;  // 3-byte key -> recent positions
        std::unordered_map<uint32_t, size_t> pairs;                // 2-byte key -> last position
        auto remember = [&](size_t position) {
            if (position + 2 < data.size()) {
                std::vector<size_t>& chain = chains[Key3(data, position)];
                chain.push_back(position);
                // Keeps the 16 latest positions per key, which bounds the search on repetitive
                // data.
                if (chain.size() > 16) {
                    chain.erase(chain.begin());
                }
            }
            if (position + 1 < data.size()) {
                pairs[uint32_t(data[position]) << 8 | data[position + 1]] = position;
            }
        };
        size_t i = 0;
        while (i < data.size()) {
            size_t bestLength = 0;
            size_t bestDistance = 0;
            auto consider = [&](size_t j, size_t limit) {
                if (i - j > limit) {
                    return;
                }
                size_t length = 0;
                // The source may run into the bytes being matched, so a run of one value becomes a
                // literal and a match at distance 1. The limit is 518 because 519 is the end mark.
                while (i + length < data.size() && length < 518 && data[j + length] == data[i + length]) {
                    ++length;
                }
                // Two-byte matches are only allowed up to distance 256, the most their shorter
                // distance field can hold. On equal length the candidate found first stays.
                if (length > bestLength && (length >= 3 || i - j <= 256)) {
                    bestLength = length;
                    bestDistance = i - j;
                }
            };
            if (i + 2 < data.size()) {
                auto found = chains.find(Key3(data, i));
                if (found != chains.end()) {
                    for (size_t j : found->second) {
                        consider(j, maxDistance);
                    }
                }
            }
            if (bestLength < 2 && i + 1 < data.size()) {
                auto found = pairs.find(uint32_t(data[i]) << 8 | data[i + 1]);
                if (found != pairs.end()) {
                    consider(found->second, 256);
                }
            }
            const size_t step = bestLength >= 2 ? bestLength : 1;
            if (bestLength >= 2) {
                PutMatch(writer, bestLength, bestDistance);
            } else {
                PutLiteral(writer, data[i]);
            }
            // Positions inside a match are recorded as well, so later matches can start there.
            for (size_t k = 0; k < step; ++k) {
                remember(i + k);
            }
            i += step;
        }
        // 519 is the last length symbol with all eight extra bits set (264 + 255), and it ends the
        // stream without a distance.
        PutLength(writer, 519);
        return writer.Finish();
    }

    void PutLiteral(BitWriter& writer, uint8_t value) const {
        writer.Put(0, 1);
        if (m_literalMode) {
            writer.PutCode(Literal().m_code[value], Literal().m_length[value]);
        } else {
            writer.Put(value, 8);
        }
    }

    void PutMatch(BitWriter& writer, size_t length, size_t distance) const {
        PutLength(writer, uint32_t(length));
        // With two low bits, 64 symbols reach 64 * 4 = 256, hence the limit in Encode.
        const uint32_t lowBits = length == 2 ? 2 : m_dictionaryBits;
        // Distances are sent less one. Distance 100 with 4 dictionary bits gives 99: symbol 6, low
        // bits 3.
        const uint32_t d = uint32_t(distance - 1);
        writer.PutCode(Distance().m_code[d >> lowBits], Distance().m_length[d >> lowBits]);
        writer.Put(d & ((1u << lowBits) - 1), lowBits);
    }

    static void PutLength(BitWriter& writer, uint32_t length) {
        static const uint32_t kBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
        static const uint32_t kExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        writer.Put(1, 1);
        for (uint32_t s = 0; s < 16; ++s) {
            // Comparing with the base first keeps the unsigned subtraction from wrapping. Length
            // 20 takes base 16 (symbol 10) and sends 4 in three extra bits. Lengths must lie in 2
            // to 519, or only the flag bit is written.
            if (length >= kBase[s] && length - kBase[s] < (1u << kExtra[s])) {
                writer.PutCode(Length().m_code[s], Length().m_length[s]);
                writer.Put(length - kBase[s], kExtra[s]);
                return;
            }
        }
    }

private:
    // Callers must make sure that i + 2 is inside the data.
    static uint32_t Key3(const Bytes& data, size_t i) {
        return uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    }
    static const ImplodeCode& Literal() {
        static const ImplodeCode code{
            11, 124, 8,   7,   28,  7,   188, 13, 76, 4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,
            7,  6,   7,   8,   7,   6,   55,  8,  23, 24, 12, 11, 7,  9,  11, 12, 6,  7,  22, 5,
            7,  24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,  11, 9,  12,
            8,  12,  5,   38,  5,   38,  5,   11, 7,  5,  6,  21, 6,  10, 53, 8,  7,  24, 10, 27,
            44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
        return code;
    }
    static const ImplodeCode& Length() {
        // Expands to 16 symbols, one for each entry of kBase and kExtra.
        static const ImplodeCode code{2, 35, 36, 53, 38, 23};
        return code;
    }
    static const ImplodeCode& Distance() {
        // Expands to 64 symbols, matching the factor 64 in maxDistance.
        static const ImplodeCode code{2, 20, 53, 230, 247, 151, 248};
        return code;
    }

    uint32_t m_literalMode;
    uint32_t m_dictionaryBits;
};

}  // namespace ArcCompTest
