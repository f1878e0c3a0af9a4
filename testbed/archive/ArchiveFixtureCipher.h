// The tests' own archive cipher, name hashes and table keys, written apart
// from the library's so that a slip in one cannot hide in both: fixtures made
// with these and read by the library must agree bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KvTest::FixtureCipher {

constexpr uint32_t kHashTableIndex = 0;
constexpr uint32_t kHashNameA = 1;
constexpr uint32_t kHashNameB = 2;
constexpr uint32_t kHashFileKey = 3;

constexpr uint32_t kHashTableKey = 0x7A3C19E5;
constexpr uint32_t kBlockTableKey = 0x1D6B4F83;
constexpr uint32_t kExtendedHashTableKey = 0x5E2A9C71;
constexpr uint32_t kExtendedBlockTableKey = 0x38D4E06B;

// Word i of the fixed table (0 <= i < 1280).
uint32_t TableWord(size_t i);

uint32_t HashName(const std::string& name, uint32_t type);
void Encrypt(uint8_t* bytes, size_t length, uint32_t key);
void Decrypt(uint8_t* bytes, size_t length, uint32_t key);

// The key of a file's data: the hash of its last path component, adjusted by
// position and size when the block asks for it.
uint32_t FileKey(const std::string& name, uint64_t position, uint32_t fileSize, bool adjusted);

}  // namespace KvTest::FixtureCipher
