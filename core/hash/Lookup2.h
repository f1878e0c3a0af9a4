// Korvanta::Hash lookup2: Bob Jenkins' 1996 "hash()" over bytes assembled
// little-endian, with a no-case form and a text form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

uint32_t Lookup2(const void* data, size_t length, uint32_t initialValue);
// As Lookup2 with 'A'-'Z' read as 'a'-'z'.
uint32_t Lookup2NoCase(const void* data, size_t length, uint32_t initialValue);
// Lookup2 over the text without its terminator; null reads as "".
uint32_t Lookup2String(const char* text, uint32_t initialValue);

}  // namespace Korvanta::Hash
