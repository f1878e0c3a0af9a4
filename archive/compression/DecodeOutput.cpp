// The decoding stages' output: fixed caller ranges and growing scratch.
#include "archive/compression/DecodeOutput.h"

#include <algorithm>

namespace System_ArcComp {

// Room equals capacity here, so Reserve is met at its first test and m_scratch stays unused.
DecodeOutput::DecodeOutput(uint8_t* fixed, uint32_t capacity)
    : m_fixed(fixed), m_capacity(capacity), m_room(capacity) {}

DecodeOutput::DecodeOutput(uint32_t capacity) : m_capacity(capacity), m_room(std::min(capacity, kInline)) {
    m_scratch.SetSize(m_room);
}

bool DecodeOutput::Reserve(uint32_t length) {
    // The clamp means true does not promise the full length; a caller that needs it all must
    // compare with Capacity() first.
    length = std::min(length, m_capacity);
    if (length <= m_room) {
        return true;
    }
    // Doubling in 64 bits cannot wrap. With 16384 bytes of room and 20000 asked for, the new room
    // is 32768, or the capacity if that is less.
    const uint64_t doubled = uint64_t(m_room) * 2;
    const uint32_t room = uint32_t(std::min<uint64_t>(std::max<uint64_t>(length, doubled), m_capacity));
    if (!m_scratch.SetSize(room)) {
        return false;
    }
    m_room = room;
    return true;
}

bool DecodeOutput::Grow() {
    // One byte more is enough to ask for, because Reserve at least doubles the room up to the
    // capacity.
    return m_room < m_capacity && Reserve(m_room + 1);
}

}  // namespace System_ArcComp
