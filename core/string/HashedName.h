// Korvanta::String::MakeHashedName: the names of shared-memory segments,
// derived from a path and a number so that every process finds the same one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::String {

// 32 hexadecimal digits and the terminator.
constexpr size_t kHashedNameSize = 33;

// Writes the MD5 of the name (at most 1023 bytes, null reads as ""),
// lower-cased with every '\\' turned into '/', followed by the decimal
// number, as 32 upper-case hexadecimal digits, high nibble first, and a
// terminator into `destination` (at least kHashedNameSize bytes). True,
// false only for a null destination.
bool MakeHashedName(const char* name, int32_t number, char* destination);

}  // namespace Korvanta::String
