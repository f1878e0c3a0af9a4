// Small byte-buffer classes: AutoBuffer with inline capacity, HeapBuffer,
// BufferNode chains and counted blocks. Each is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory/Memory.h"

namespace Korvanta::Util {

// Holds up to N bytes inline; above N the data lives in a heap array of
// exactly the length.
template <size_t N>
class AutoBuffer {
public:
    AutoBuffer() = default;
    explicit AutoBuffer(size_t length) { SetSize(length); }
    AutoBuffer(const AutoBuffer&) = delete;
    AutoBuffer& operator=(const AutoBuffer&) = delete;
    ~AutoBuffer() {
        if (m_data != m_inline) {
            delete[] m_data;
        }
    }

    // Bytes beyond the kept part are not initialised. False (nothing changed)
    // when the heap array cannot be had.
    bool SetSize(size_t length) {
        if (length <= N) {
            if (m_data != m_inline) {
                std::copy_n(m_data, std::min(m_length, length), m_inline);
                delete[] m_data;
                m_data = m_inline;
            }
        } else if (length != m_length || m_data == m_inline) {
            uint8_t* fresh = new (std::nothrow) uint8_t[length];
            if (!fresh) {
                return false;
            }
            std::copy_n(m_data, std::min(m_length, length), fresh);
            if (m_data != m_inline) {
                delete[] m_data;
            }
            m_data = fresh;
        }
        m_length = length;
        return true;
    }

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_length; }
    bool IsInline() const { return m_data == m_inline; }

private:
    size_t m_length = 0;
    uint8_t* m_data = m_inline;
    uint8_t m_inline[N];
};

// A byte buffer with no inline storage; no array while the size is 0.
class HeapBuffer {
public:
    HeapBuffer() = default;
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    ~HeapBuffer() { delete[] m_data; }

    // Keeps min(old, new) bytes; the rest is not initialised. False (nothing
    // changed) when the new array cannot be had.
    bool SetSize(size_t size) {
        if (size == 0) {
            delete[] m_data;
            m_data = nullptr;
        } else if (size != m_size) {
            uint8_t* fresh = new (std::nothrow) uint8_t[size];
            if (!fresh) {
                return false;
            }
            if (m_data) {
                std::copy_n(m_data, std::min(m_size, size), fresh);
            }
            delete[] m_data;
            m_data = fresh;
        }
        m_size = size;
        return true;
    }

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    size_t m_size = 0;
    uint8_t* m_data = nullptr;
};

// A link in a chain of heap blocks.
struct BufferNode {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    BufferNode* next = nullptr;

    // A new zero-filled array of length bytes; false when it cannot be had.
    static bool Init(BufferNode* node, size_t length);
    // Zeroes the whole capacity, not only the size.
    static void Clear(BufferNode* node);
    // Frees every node after head (and their data) and clears head's link.
    static void FreeChain(BufferNode* head);
};

// A heap block whose first word is a plain use count.
class CountedBlockHolder {
public:
    CountedBlockHolder() = default;
    explicit CountedBlockHolder(uint32_t* block) : m_block(block) {}
    CountedBlockHolder(const CountedBlockHolder&) = delete;
    CountedBlockHolder& operator=(const CountedBlockHolder&) = delete;
    ~CountedBlockHolder() { Release(); }

    // Count -1; the block is freed when the count was 1.
    void Release() {
        if (m_block) {
            if ((*m_block)-- == 1) {
                Memory::Free(m_block);
            }
            m_block = nullptr;
        }
    }
    uint32_t* Get() const { return m_block; }

private:
    uint32_t* m_block = nullptr;
};

}  // namespace Korvanta::Util
