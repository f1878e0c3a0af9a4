// Korvanta::Hash lookup3: Bob Jenkins' 2006 hashword, hashword2,
// hashlittle, hashlittle2 and hashbig, with their published results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

uint32_t Lookup3HashWord(const uint32_t* words, size_t count, uint32_t initialValue);
// Both values are seeds on entry and results on return; *primary is the
// hash, *secondary a second, further 32 bits.
void Lookup3HashWord2(const uint32_t* words, size_t count, uint32_t* primary, uint32_t* secondary);
// Bytes assembled as on a little-endian machine, at any alignment.
uint32_t Lookup3HashLittle(const void* data, size_t length, uint32_t initialValue);
// With *secondary = 0 on entry, *primary comes out as Lookup3HashLittle's.
void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary);
// Bytes assembled big-endian.
uint32_t Lookup3HashBig(const void* data, size_t length, uint32_t initialValue);

}  // namespace Korvanta::Hash
