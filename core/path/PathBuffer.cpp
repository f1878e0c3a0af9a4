// The inline-or-heap path copy.
#include "core/path/PathBuffer.h"

#include <cstring>

#include "core/memory/Memory.h"

namespace Korvanta::Path {

// Keeps m_chars on either the inline array or one owned heap block, so it is never null, and
// comparing it with m_inline tells whether there is a block to free. The path constructor runs the
// default one first, which gives Assign a valid empty state to replace.
Buffer::Buffer() : m_length(1), m_chars(m_inline) {
    m_inline[0] = '\0';
}

Buffer::Buffer(const char* path) : Buffer() {
    Assign(path);
}

Buffer::~Buffer() {
    ReleaseHeap();
}

void Buffer::ReleaseHeap() {
    if (m_chars != m_inline) {
        Memory::Free(m_chars);
        m_chars = m_inline;
    }
}

bool Buffer::Assign(const char* path) {
    if (!path) {
        path = "";
    }
    size_t length = strlen(path) + 1;
    if (length > UINT32_MAX) {
        ReleaseHeap();
        m_length = 1;
        m_inline[0] = '\0';
        return false;
    }
    if (length <= kInlineSize) {
        // The path may point into our own heap copy: copy before releasing it.
        memmove(m_inline, path, length);
        ReleaseHeap();
        m_chars = m_inline;
    } else {
        // 300 bytes with the terminator still fit inline; 301 come here. The new block is filled
        // before the old text is released, because path may point into it.
        auto* heap = static_cast<char*>(Memory::Allocate(length, 0, __FILE__, __LINE__, "Path::Buffer"));
        if (!heap) {
            ReleaseHeap();
            m_length = 1;
            m_inline[0] = '\0';
            return false;
        }
        memcpy(heap, path, length);
        ReleaseHeap();
        m_chars = heap;
    }
    m_length = static_cast<uint32_t>(length);
    return true;
}

}  // namespace Korvanta::Path
