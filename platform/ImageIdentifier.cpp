// Walks ELF note records {namesz, descsz, type, name, desc} inside the block.
#include "platform/ImageIdentifier.h"

#include <cstring>

namespace Korvanta::Platform {
namespace {

// Copies instead of casting, because the block may start at any address. The word is read in the
// machine's own byte order.
uint32_t ReadWord(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Rounds up to the alignment; false when that would overflow.
bool Padded(uint64_t length, uint64_t alignment, uint64_t* out) {
    // The mask works only for powers of two, and the caller passes 4 or 8. A length of 5 at
    // alignment 4 gives (5 + 3) & ~3 = 8.
    const uint64_t rounded = (length + alignment - 1) & ~(alignment - 1);
    if (rounded < length) {
        return false;
    }
    *out = rounded;
    return true;
}

}  // namespace

bool FindGnuBuildId(const uint8_t* notes, size_t size, size_t alignment, uint8_t* out, size_t* outSize) {
    constexpr uint32_t kBuildIdType = 3;
    const uint64_t align = alignment == 8 ? 8 : 4;
    uint64_t at = 0;
    // The size test must come before size - 12, which would wrap for a shorter block.
    while (notes != nullptr && size >= 12 && at <= size - 12) {
        const uint64_t nameSize = ReadWord(notes + at);
        const uint64_t descSize = ReadWord(notes + at + 4);
        const uint32_t type = ReadWord(notes + at + 8);
        uint64_t namePadded = 0, descPadded = 0;
        if (!Padded(nameSize, align, &namePadded) || !Padded(descSize, align, &descPadded)) {
            return false;
        }
        const uint64_t nameAt = at + 12;
        const uint64_t descAt = nameAt + namePadded;
        // Neither subtraction can wrap: the loop condition keeps nameAt within size, and the first
        // test keeps descAt within it before the second is evaluated.
        if (namePadded > size - nameAt || descSize > size - descAt) {
            return false;
        }
        // The four bytes include the name's closing zero.
        if (type == kBuildIdType && nameSize == 4 && std::memcmp(notes + nameAt, "GNU", 4) == 0) {
            if (descSize == 0 || descSize > kMaxBuildIdSize) {
                return false;
            }
            std::memcpy(out, notes + descAt, descSize);
            *outSize = descSize;
            return true;
        }
        // Tested only when moving on, so a matching last note may lack its padding.
        if (descPadded > size - descAt) {
            return false;
        }
        at = descAt + descPadded;
    }
    return false;
}

}  // namespace Korvanta::Platform
