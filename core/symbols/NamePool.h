// The symbol-name pool: names copied back to back, each with its terminator,
// into 65536-byte chunks; a new chunk is started when the current one cannot
// take the next name. The pool only grows until it is freed whole.
#pragma once

#include <cstddef>

#include "core/symbols/PageArray.h"

namespace System_StackCrawl {

class NamePool {
public:
    static constexpr size_t kChunkSize = 65536;

    NamePool() = default;
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;

    // The pooled copy of the first length bytes of name, terminated; null
    // when no memory could be had. A name too long for a chunk gets a chunk
    // of its own, and the current chunk stays current.
    const char* Add(const char* name, size_t length);
    const char* Add(const char* name);

    size_t ChunkCount() const { return m_chunks.Size(); }
    // Frees every chunk and the chunk list.
    void Free();

private:
    struct Chunk {
        char* m_base;
        size_t m_size;
    };

    bool StartChunk(size_t size);

    PageArray<Chunk> m_chunks;
    size_t m_current = 0;  // index of the chunk names go into
    bool m_hasCurrent = false;
    size_t m_used = 0;  // bytes used in that chunk
};

}  // namespace System_StackCrawl
