// Korvanta::Vessa::NameList: the names read from "(listfile)" or added as
// files are created, kept in chunks of characters that never move, so that
// a pointer to a stored name stays valid until the chunks are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory/Buffers.h"

namespace Korvanta::Vessa {

// Bytes of a chunk made for added names; a longer name gets a chunk of its own.
constexpr size_t kNameChunkSize = 260000;

class NameList {
public:
    NameList() = default;
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // A copy of the name in a chunk, pushed onto the list; null (nothing
    // changed) when memory is short.
    static const char* Add(NameList* list, const char* name);
    // Frees every chunk; the names go with them.
    static void FreeChunks(NameList* list);

    // A new zero-filled chunk of length bytes at the end of the chain, all of
    // it taken (the caller fills it); null when memory is short.
    uint8_t* AppendFullChunk(size_t length);
    // Pushes a pointer into one of the chunks; false when memory is short.
    bool PushName(const char* name);
    // Empties the vector and frees the chunks.
    void Clear();

    const std::vector<const char*>& Names() const { return m_names; }
    size_t Count() const { return m_names.size(); }
    // Chunks in the chain, for tests of their sizing.
    size_t ChunkCount() const;

private:
    Util::BufferNode* AppendChunk(size_t length);

    std::vector<const char*> m_names;
    // The chain hangs behind this node, which holds no data of its own; a
    // chunk's size counts the bytes taken, the rest of its capacity is free.
    Util::BufferNode m_chunks;
};

NameList* NewNameList();
// For ArchiveRecord's owning pointer; null is ignored.
void DestroyNameList(NameList* list);

}  // namespace Korvanta::Vessa
