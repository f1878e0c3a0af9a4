// The fixture writer's own coders for sector units, from the formats'
// public descriptions: zlib and bzip2 through their libraries, LZMA through
// the LZMA SDK's encoder with the archive's framing, and small encoders of
// the zero-run and PKWARE implode formats.
#pragma once

#include <cstdint>
#include <vector>

namespace KvTest {

// How one sector (or unit) is stored.
enum class FixtureMethod : uint8_t {
    kPlain,        // the bytes as they are
    kZlib,         // 0x02
    kBzip2,        // 0x10
    kLzma,         // 0x12
    kSparse,       // 0x20
    kSparseZlib,   // 0x22
    kSparseBzip2,  // 0x30
    kImplode,      // 0x08, or without a type byte in an imploded file
};

namespace FixtureCoders {

using Bytes = std::vector<uint8_t>;

// The coders' own output, without the archive's type byte.
Bytes ZlibStream(const Bytes& data, int level = -1);
Bytes Bzip2Stream(const Bytes& data);
// 0, the five LZMA property bytes, the length as u64, then the stream.
Bytes LzmaBody(const Bytes& data);
// The big-endian length, then literal runs (control 0x80 | (n - 1)) and
// zero runs of 3 to 130 bytes (control n - 3).
Bytes SparseStream(const Bytes& data);
// Literal mode 0 (plain bytes) or 1 (Huffman-coded literals); dictionary
// bits 4, 5 or 6. Greedy longest matches.
Bytes ImplodeStream(const Bytes& data, uint8_t literalMode = 0, uint8_t dictionaryBits = 6);

// The type byte of a method (0 for kPlain).
uint8_t TypeByte(FixtureMethod method);

struct UnitOptions {
    int m_zlibLevel = -1;
    uint8_t m_implodeLiteralMode = 0;
    uint8_t m_implodeDictionaryBits = 6;
    // Imploded files store the implode stream without a type byte.
    bool m_bareImplode = false;
};

// The stored unit: type byte and coder output when that is shorter than the
// data, else the data as they are. Sets *shrunk to whether it was coded.
Bytes EncodeUnit(FixtureMethod method, const Bytes& data, const UnitOptions& options, bool* shrunk = nullptr);

}  // namespace FixtureCoders
}  // namespace KvTest
