// Little-endian integer fields of the partial-file formats (trailer, meta header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Storage {

template <typename T>
T LoadLE(const uint8_t* bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

template <typename T>
void StoreLE(T value, uint8_t* bytes) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
}

}  // namespace Korvanta::Storage
