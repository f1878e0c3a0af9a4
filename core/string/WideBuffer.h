// Korvanta::String::WideBuffer: a UTF-16 copy of a UTF-8 text, inline up to
// 300 units and on the heap beyond, released with the buffer.
#pragma once

#include <cstddef>

namespace Korvanta::String {

class WideBuffer {
public:
    static constexpr size_t kInlineUnits = 300;

    // The capacity is the source's byte length + 1 units, which always
    // suffices. A null source gives "" (capacity 1). The copy is always
    // terminated; a source that ends inside a sequence keeps the units
    // converted before it.
    explicit WideBuffer(const char* utf8);
    ~WideBuffer();
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;

    const char16_t* Get() const { return m_units; }
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    char16_t* m_units;
    char16_t m_inline[kInlineUnits];
};

}  // namespace Korvanta::String
