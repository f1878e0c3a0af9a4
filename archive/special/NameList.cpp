// The name list's chunks: names are copied into the first chunk with room,
// a new chunk is chained when none has, and a name longer than a chunk gets
// one made to its length, so that no name is ever dropped.
#include "archive/special/NameList.h"

#include <cstring>
#include <new>

#include "core/memory/Memory.h"

namespace Korvanta::Vessa {

NameList::~NameList() {
    Clear();
}

Util::BufferNode* NameList::AppendChunk(size_t length) {
    auto* node = new (std::nothrow) Util::BufferNode;
    if (node == nullptr) {
        return nullptr;
    }
    if (!Util::BufferNode::Init(node, length)) {
        delete node;
        return nullptr;
    }
    node->size = 0;
    Util::BufferNode* last = &m_chunks;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = node;
    return node;
}

uint8_t* NameList::AppendFullChunk(size_t length) {
    Util::BufferNode* node = AppendChunk(length);
    if (node == nullptr) {
        return nullptr;
    }
    node->size = node->capacity;
    return node->data;
}

bool NameList::PushName(const char* name) {
    try {
        m_names.push_back(name);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void NameList::Clear() {
    std::vector<const char*>().swap(m_names);
    FreeChunks(this);
}

size_t NameList::ChunkCount() const {
    size_t count = 0;
    for (const Util::BufferNode* node = m_chunks.next; node != nullptr; node = node->next) {
        ++count;
    }
    return count;
}

void NameList::FreeChunks(NameList* list) {
    Util::BufferNode::FreeChain(&list->m_chunks);
}

const char* NameList::Add(NameList* list, const char* name) {
    if (name == nullptr) {
        name = "";
    }
    const size_t length = std::strlen(name);
    // A chunk takes a name when its free bytes exceed length + 1; the chunk's
    // zeroed bytes supply the terminator.
    size_t needed = 0;
    if (!Memory::CheckedAdd(length, 2, &needed)) {
        return nullptr;
    }
    Util::BufferNode* chunk = nullptr;
    for (Util::BufferNode* node = list->m_chunks.next; node != nullptr; node = node->next) {
        if (node->capacity - node->size >= needed) {
            chunk = node;
            break;
        }
    }
    if (chunk == nullptr) {
        chunk = list->AppendChunk(needed > kNameChunkSize ? needed : kNameChunkSize);
        if (chunk == nullptr) {
            return nullptr;
        }
    }
    char* copy = reinterpret_cast<char*>(chunk->data + chunk->size);
    std::memcpy(copy, name, length);
    if (!list->PushName(copy)) {
        // The bytes stay zero again for the next name.
        std::memset(copy, 0, length);
        return nullptr;
    }
    chunk->size += length + 1;
    return copy;
}

NameList* NewNameList() {
    return new (std::nothrow) NameList;
}

void DestroyNameList(NameList* list) {
    delete list;
}

}  // namespace Korvanta::Vessa
