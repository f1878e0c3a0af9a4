// Helpers for the hash tests: hexadecimal text of digests and copies of
// input at chosen byte offsets, so every function is tried off alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace KvTest {

inline std::string Hex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Owns a copy of some bytes placed `offset` bytes past an allocation's
// (16-byte aligned) start. The allocation ends right behind the copy, so
// AddressSanitizer reports any read past the last byte.
class OffsetCopy {
public:
    OffsetCopy(const void* data, size_t length, size_t offset)
        : m_storage(new uint8_t[offset + length + (offset + length == 0)]), m_offset(offset) {
        if (length != 0) {
            std::memcpy(Data(), data, length);
        }
    }
    OffsetCopy(const std::string& text, size_t offset) : OffsetCopy(text.data(), text.size(), offset) {}

    uint8_t* Data() { return m_storage.get() + m_offset; }

private:
    std::unique_ptr<uint8_t[]> m_storage;
    size_t m_offset;
};

}  // namespace KvTest
