// Lazily present patch bytes.
#include "archive/patch/PatchBuffer.h"

#include <cstring>
#include <new>

namespace Korvanta::Patch {
namespace {

// Keeps the bytes of a patch as one block whose first m_loaded bytes are present. Each access goes
// through EnsureLoaded, which extends that prefix from the stream when a range reaches past it.
// Memory-backed buffers start fully loaded on the null stream, so they are never written to or
// freed here.
class NullStream : public IStream {
public:
    uint32_t GetSize() override { return 0; }
    uint32_t Fill(uint32_t, uint8_t*, uint32_t) override { return 0; }
};

}  // namespace

IStream& GetNullStream() {
    static NullStream stream;
    return stream;
}

PatchBuffer::PatchBuffer(const uint8_t* data, uint32_t size)
    : m_loaded(size), m_data(const_cast<uint8_t*>(data)), m_size(size), m_stream(&GetNullStream()) {}

// The stream is kept by pointer and must outlive the buffer.
PatchBuffer::PatchBuffer(IStream& stream) : m_size(stream.GetSize()), m_ownsData(true), m_stream(&stream) {
    m_data = m_size != 0 ? new (std::nothrow) uint8_t[m_size]() : nullptr;
}

PatchBuffer::~PatchBuffer() {
    if (m_ownsData) {
        delete[] m_data;
    }
}

bool PatchBuffer::EnsureLoaded(uint64_t offset, uint64_t count) {
    // Subtracting instead of adding keeps huge values from wrapping: with size 16 and offset 10, a
    // count of 7 exceeds the 6 left.
    if (offset > m_size || count > m_size - offset) {
        return false;
    }
    const auto end = uint32_t(offset + count);
    if (end > m_loaded && m_data != nullptr) {
        // Fetches from the prefix's end, gap included: with 16 loaded, a request for 12 bytes at
        // 40 fills 36 bytes from 16.
        m_stream->Fill(m_loaded, m_data + m_loaded, end - m_loaded);
        m_loaded = end;
    }
    return m_data != nullptr || end == 0;
}

bool PatchBuffer::ReadAt(uint64_t offset, void* destination, uint64_t count) {
    const uint8_t* bytes = DataAt(offset, count);
    if (bytes == nullptr) {
        return false;
    }
    if (count != 0) {
        std::memcpy(destination, bytes, size_t(count));
    }
    return true;
}

const uint8_t* PatchBuffer::DataAt(uint64_t offset, uint64_t count) {
    if (!EnsureLoaded(offset, count) || m_data == nullptr) {
        return nullptr;
    }
    return m_data + offset;
}

const uint8_t* PatchBuffer::Data() {
    return DataAt(0, m_size);
}

}  // namespace Korvanta::Patch
