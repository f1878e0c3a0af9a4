// The memory streams behind the LZMA encoder's ISeqOutStream and
// ISeqInStream.
#include "archive/compression/LzmaStreams.h"

#include <algorithm>
#include <cstring>

namespace System_ArcComp {
namespace {

// A short count is the SDK's sign of a failed write.
size_t WriteThunk(void* stream, const void* data, size_t size) {
    return static_cast<COutStreamMemory*>(stream)->Write(data, size) ? size : 0;
}

SRes ReadThunk(void* stream, void* data, size_t* size) {
    *size = static_cast<CInStreamMemory*>(stream)->Read(data, *size);
    // Reading memory cannot fail; a count of 0 tells the encoder that the input has ended.
    return SZ_OK;
}

}  // namespace

// The encoder passes back the address of m_interface and the thunk casts it to the whole stream,
// so that member must stay at the start of the object.
COutStreamMemory::COutStreamMemory(uint8_t* buffer, uint64_t capacity)
    : m_interface{WriteThunk}, m_buffer(buffer), m_capacity(capacity) {}

bool COutStreamMemory::Write(const void* data, size_t size) {
    // A write is taken whole or not at all, so m_written never passes m_capacity and the
    // subtraction cannot wrap. m_overflow lets LzmaCompressToMemory tell a full buffer from a
    // coder failure.
    if (m_capacity - m_written < size) {
        m_overflow = true;
        return false;
    }
    if (size != 0) {
        std::memcpy(m_buffer + m_written, data, size);
    }
    m_written += size;
    return true;
}

CInStreamMemory::CInStreamMemory(const uint8_t* buffer, uint64_t size)
    : m_interface{ReadThunk}, m_buffer(buffer), m_size(size) {}

size_t CInStreamMemory::Read(void* data, size_t size) {
    // Taking the minimum in 64 bits keeps the cast lossless, since the result is at most size.
    const size_t count = size_t(std::min<uint64_t>(size, m_size - m_position));
    if (count != 0) {
        std::memcpy(data, m_buffer + m_position, count);
    }
    m_position += count;
    return count;
}

}  // namespace System_ArcComp
