// The archive's cipher values in one place: the fixed 1,280-word table, the
// upper-case map, the name hashes, the word cipher of tables and files, and
// the keys of the four tables and of enciphered files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/hash/CaseFold.h"

namespace System_Vessa {

// Readers and writers of every archive must agree on these bit for bit.
constexpr uint64_t kCipherTableSeed = 0x4B4F5256414E5441;  // "KORVANTA" read big-endian
constexpr size_t kCipherSliceWords = 256;
constexpr size_t kCipherTableWords = 5 * kCipherSliceWords;
constexpr size_t kCipherSlice = 4;  // slices 0-3 belong to the name-hash types

constexpr uint32_t kNameHashSeedA = 0x6A09E667;
constexpr uint32_t kNameHashSeedB = 0xBB67AE85;
constexpr uint32_t kCipherAccumulatorSeed = 0x243F6A88;
constexpr uint32_t kCipherKeyMultiplier = 1664525;
constexpr uint32_t kCipherKeyIncrement = 1013904223;

constexpr uint32_t kHashTableKey = 0x7A3C19E5;
constexpr uint32_t kBlockTableKey = 0x1D6B4F83;
constexpr uint32_t kExtendedHashTableKey = 0x5E2A9C71;
constexpr uint32_t kExtendedBlockTableKey = 0x38D4E06B;

// The block flag that mixes a file's position and size into its key.
constexpr uint32_t kFileKeyAdjustedFlag = 0x00020000;

// What each name-hash type is for.
enum NameHashType : uint32_t {
    kHashTableIndex = 0,  // start of the probe in the hash table
    kHashNameA = 1,       // HashEntry hashA
    kHashNameB = 2,       // HashEntry hashB
    kHashFileKey = 3,     // key of an enciphered file (its last path component)
};

namespace Detail {

// SplitMix64, keeping the high 32 bits of every output.
constexpr std::array<uint32_t, kCipherTableWords> MakeCipherTable() {
    std::array<uint32_t, kCipherTableWords> table{};
    uint64_t x = kCipherTableSeed;
    for (uint32_t& word : table) {
        x += 0x9E3779B97F4A7C15;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        word = uint32_t(z >> 32);
    }
    return table;
}

constexpr std::array<uint8_t, 256> MakeUpperCaseMap() {
    std::array<uint8_t, 256> map{};
    for (size_t c = 0; c < map.size(); ++c) {
        map[c] = Korvanta::Hash::FoldToUpper(uint8_t(c));
    }
    return map;
}

}  // namespace Detail

inline constexpr std::array<uint32_t, kCipherTableWords> kCipherTable = Detail::MakeCipherTable();
// Only 'a'-'z' fold; '/' and '\\' stay apart, so the caller's separators count.
inline constexpr std::array<uint8_t, 256> kUpperCaseMap = Detail::MakeUpperCaseMap();

// Hash of the name's bytes up to its terminator (null hashes as ""). Types
// are 0-3; higher bits of type are ignored so that no call reads past the
// name-hash slices.
uint32_t HashFileName(const char* name, uint32_t type);
// HashFileName type 1 in the low, type 2 in the high 32 bits.
uint64_t HashFileName64(const char* name);
// HashFileName types 0, 1 and 2 in one walk over the name, as a lookup
// needs all three.
void HashFileNameForLookup(const char* name, uint32_t* index, uint32_t* a, uint32_t* b);

// Transform byteLength / 4 little-endian words in place; 1 to 3 trailing
// bytes stay as they are. The buffer may lie at any alignment.
void EncryptBlock(void* buffer, size_t byteLength, uint32_t key);
void DecryptBlock(void* buffer, size_t byteLength, uint32_t key);

// Key of an enciphered file: the name hash of type 3 of the component after
// the last '/' or '\\' of name.
uint32_t HashFileKey(const char* name);
// The key of a file whose block carries kFileKeyAdjustedFlag; position is
// the block's data position relative to the archive base.
uint32_t AdjustFileKey(uint32_t key, uint64_t position, uint64_t fileSize);
// Both steps for a block: the name's key, adjusted when blockFlags ask for it.
uint32_t FileKeyForBlock(const char* name, uint64_t position, uint64_t fileSize, uint32_t blockFlags);

}  // namespace System_Vessa
