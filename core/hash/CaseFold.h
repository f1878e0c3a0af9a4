// ASCII case folding for the hashes' no-case forms: only 'A'-'Z' and 'a'-'z'
// change, every other byte (0x80-0xFF included) stays as it is, whatever
// the locale.
#pragma once

#include <cstdint>

namespace Korvanta::Hash {

constexpr uint8_t FoldToLower(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? uint8_t(c + ('a' - 'A')) : c;
}
constexpr uint8_t FoldToUpper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? uint8_t(c - ('a' - 'A')) : c;
}
constexpr uint8_t NoFold(uint8_t c) {
    return c;
}

}  // namespace Korvanta::Hash
