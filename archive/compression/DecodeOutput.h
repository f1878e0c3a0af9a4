// Where a decoding stage writes: the caller's range, whose whole capacity is
// there from the start, or scratch memory that grows as the output comes and
// never beyond the capacity, so that a unit costs what it decodes to and not
// the length it declares.
#pragma once

#include <cstdint>

#include "core/memory/Buffers.h"

namespace System_ArcComp {

class DecodeOutput {
public:
    // The caller's range of capacity bytes.
    DecodeOutput(uint8_t* fixed, uint32_t capacity);
    // Scratch memory for at most capacity bytes, small until it is written.
    explicit DecodeOutput(uint32_t capacity);
    DecodeOutput(const DecodeOutput&) = delete;
    DecodeOutput& operator=(const DecodeOutput&) = delete;

    uint8_t* Data() { return m_fixed != nullptr ? m_fixed : m_scratch.Data(); }
    uint32_t Capacity() const { return m_capacity; }
    // The bytes that may be written at Data() now.
    uint32_t Room() const { return m_room; }
    // Room for at least min(length, capacity) bytes, keeping what is written
    // (growing at least twofold, so that appending stays linear). False when
    // memory runs out.
    bool Reserve(uint32_t length);
    // More room for a coder that writes in steps. False when the room is
    // already the capacity or memory runs out.
    bool Grow();

private:
    static constexpr uint32_t kInline = 16384;

    uint8_t* m_fixed = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_room = 0;
    Korvanta::Util::AutoBuffer<kInline> m_scratch;
};

}  // namespace System_ArcComp
