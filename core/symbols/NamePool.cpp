// Chunks come from whole pages, like the chunk list itself.
#include "core/symbols/NamePool.h"

#include <cstring>

namespace System_StackCrawl {

bool NamePool::StartChunk(size_t size) {
    // Room in the list is reserved before the pages are allocated, so a failure here leaves no
    // pages to give back.
    if (!m_chunks.Reserve(m_chunks.Size() + 1)) {
        return false;
    }
    auto* base = static_cast<char*>(Korvanta::Platform::AllocatePages(size));
    if (base == nullptr) {
        return false;
    }
    m_chunks.Append({base, size});
    return true;
}

const char* NamePool::Add(const char* name, size_t length) {
    size_t needed = 0;
    if (name == nullptr || !Korvanta::Memory::CheckedAdd(length, 1, &needed)) {
        return nullptr;
    }
    char* target = nullptr;
    // m_current and m_used stay as they are, so the next short name continues in the earlier
    // chunk.
    if (needed > kChunkSize) {
        if (!StartChunk(needed)) {
            return nullptr;
        }
        target = m_chunks[m_chunks.Size() - 1].m_base;
    } else {
        // With 65530 bytes used, a 5-character name and its terminator still fit; a 6-character
        // name starts a new chunk and the tail stays unused.
        if (!m_hasCurrent || kChunkSize - m_used < needed) {
            if (!StartChunk(kChunkSize)) {
                return nullptr;
            }
            m_current = m_chunks.Size() - 1;
            m_hasCurrent = true;
            m_used = 0;
        }
        target = m_chunks[m_current].m_base + m_used;
        m_used += needed;
    }
    std::memcpy(target, name, length);
    target[length] = '\0';
    return target;
}

const char* NamePool::Add(const char* name) {
    return name == nullptr ? nullptr : Add(name, std::strlen(name));
}

// Every pointer that Add returned is invalid after this. The fields return to their initial
// values, so the next Add starts a new chunk.
void NamePool::Free() {
    for (size_t i = 0; i < m_chunks.Size(); ++i) {
        Korvanta::Platform::FreePages(m_chunks[i].m_base, m_chunks[i].m_size);
    }
    m_chunks.Free();
    m_current = 0;
    m_hasCurrent = false;
    m_used = 0;
}

}  // namespace System_StackCrawl
