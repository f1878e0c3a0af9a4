// Image identifiers: the GNU build-id that the linker writes into an ELF
// image's notes, read from a block of notes with every length checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Platform {

constexpr size_t kMaxBuildIdSize = 64;

// Looks through a block of ELF notes, each padded to alignment (4 or 8), for
// the note named "GNU" of type NT_GNU_BUILD_ID (3). On success copies its
// descriptor to out (which holds kMaxBuildIdSize bytes) and sets outSize.
// False when the block holds no such note, is malformed, or the descriptor is
// empty or larger than kMaxBuildIdSize.
bool FindGnuBuildId(const uint8_t* notes, size_t size, size_t alignment, uint8_t* out, size_t* outSize);

}  // namespace Korvanta::Platform
