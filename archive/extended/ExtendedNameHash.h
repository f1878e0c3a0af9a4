// The 64-bit name hash of the extended hash table: lookup3 over the name
// folded to lower case with '\\' separators, so that names differing in
// case or separator style find the same file.
#pragma once

#include <cstdint>

// Names longer than kExtendedNameHashLength characters hash by their start;
// a null name hashes as "".
constexpr uint32_t kExtendedNameHashLength = 259;

uint64_t HashFileNameJenkins(const char* name);
