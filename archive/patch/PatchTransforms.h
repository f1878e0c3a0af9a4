// The transforms inside patches: the BSDIFF40 block (sign-magnitude 32-bit
// numbers, raw blocks) applied to a source, and the run-length layer that
// may stand in front of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvanta::Patch {

// The whole target from the block and the source; false, with the target
// undefined, for any block that does not fit together exactly.
bool ApplyBsdiff40(const uint8_t* block, uint64_t blockLength, uint8_t* target, uint64_t targetLength,
                   const uint8_t* source, uint64_t sourceLength);

// The decoded bytes of a run-length stream (a stored size, then runs), the
// stored size less the bias long, zero where no run reached. False for a
// stored size below the bias or above what the runs could ever produce, a
// literal run cut short by the end of the stream, or no memory.
bool DecodeRunLength(const uint8_t* stream, uint64_t streamLength, uint32_t bias, std::vector<uint8_t>* out);

// A sign-magnitude number: bit 31 the sign, bits 0-30 the magnitude.
inline int64_t SignMagnitude(uint32_t word) {
    const int64_t magnitude = int64_t(word & 0x7FFFFFFF);
    return (word & 0x80000000u) != 0 ? -magnitude : magnitude;
}

}  // namespace Korvanta::Patch
