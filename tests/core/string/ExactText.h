// Texts and buffers allocated to their exact size, so that AddressSanitizer
// reports any read past a terminator or write past a buffer's end.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace KvTest {

// A heap copy of the bytes plus one terminator, with nothing behind it.
class ExactText {
public:
    explicit ExactText(const std::string& bytes) : m_size(bytes.size() + 1), m_data(new char[m_size]) {
        std::memcpy(m_data.get(), bytes.data(), bytes.size());
        m_data[bytes.size()] = 0;
    }
    const char* Get() const { return m_data.get(); }

private:
    size_t m_size;
    std::unique_ptr<char[]> m_data;
};

// A heap buffer of exactly `size` bytes, pre-filled with 'x'.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t size) : m_size(size), m_data(new char[size > 0 ? size : 1]) {
        std::memset(m_data.get(), 'x', size > 0 ? size : 1);
    }
    char* Get() { return m_size > 0 ? m_data.get() : nullptr; }
    size_t Size() const { return m_size; }

private:
    size_t m_size;
    std::unique_ptr<char[]> m_data;
};

}  // namespace KvTest
