// Whether two byte ranges share any byte, for the in-place cases of the
// compression layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_ArcComp {

inline bool RangesOverlap(const void* a, size_t aLength, const void* b, size_t bLength) {
    const uintptr_t aStart = reinterpret_cast<uintptr_t>(a);
    const uintptr_t bStart = reinterpret_cast<uintptr_t>(b);
    if (aLength == 0 || bLength == 0) {
        return false;
    }
    return aStart < bStart ? bStart - aStart < aLength : aStart - bStart < bLength;
}

}  // namespace System_ArcComp
