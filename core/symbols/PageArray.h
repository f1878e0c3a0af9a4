// A growable array of trivially copyable elements kept in whole pages from
// the kernel rather than the heap, so that symbol lookup can run while a
// stopped thread holds malloc's locks.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/memory/Memory.h"
#include "platform/PageMemory.h"

namespace System_StackCrawl {

template <typename T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PageArray() = default;
    ~PageArray() { Free(); }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;

    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    T& operator[](size_t index) { return m_data[index]; }
    const T& operator[](size_t index) const { return m_data[index]; }

    // Makes room for at least capacity elements; false when no pages could be
    // had or the size would overflow (the contents stay).
    bool Reserve(size_t capacity) {
        if (capacity <= m_capacity) {
            return true;
        }
        size_t grown = m_capacity < 256 ? 256 : m_capacity;
        while (grown < capacity) {
            if (!Korvanta::Memory::CheckedMul(grown, 2, &grown)) {
                return false;
            }
        }
        size_t bytes = 0;
        if (!Korvanta::Memory::CheckedMul(grown, sizeof(T), &bytes)) {
            return false;
        }
        T* data = static_cast<T*>(Korvanta::Platform::AllocatePages(bytes));
        if (data == nullptr) {
            return false;
        }
        if (m_size != 0) {
            std::memcpy(static_cast<void*>(data), m_data, m_size * sizeof(T));
        }
        Korvanta::Platform::FreePages(m_data, m_capacity * sizeof(T));
        m_data = data;
        m_capacity = grown;
        return true;
    }

    bool Append(const T& value) {
        if (m_size == m_capacity) {
            size_t next = 0;
            if (!Korvanta::Memory::CheckedAdd(m_size, 1, &next) || !Reserve(next)) {
                return false;
            }
        }
        m_data[m_size++] = value;
        return true;
    }

    // Sets the number of elements in use; it must not exceed the capacity.
    void SetSize(size_t size) { m_size = size; }
    void Clear() { m_size = 0; }

    void Free() {
        Korvanta::Platform::FreePages(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}  // namespace System_StackCrawl
