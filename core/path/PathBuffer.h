// Korvanta::Path::Buffer: a copy of a path kept inline when it is short and
// on the heap, sized exactly, when it is not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Path {

class Buffer {
public:
    static constexpr size_t kInlineSize = 300;

    Buffer();
    explicit Buffer(const char* path);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Copies the path (null gives ""). False, leaving "", when the heap copy
    // of a long path cannot be had.
    bool Assign(const char* path);

    const char* Chars() const { return m_chars; }
    char* Chars() { return m_chars; }
    // Length including the terminator.
    uint32_t LengthWithTerminator() const { return m_length; }

private:
    void ReleaseHeap();

    uint32_t m_length;
    char* m_chars;
    char m_inline[kInlineSize];
};

}  // namespace Korvanta::Path
