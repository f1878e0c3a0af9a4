// The scan window's reads and bounded copies.
#include "archive/header/HeaderScanWindow.h"

#include <algorithm>
#include <cstring>

#include "core/iostack/HArcFile.h"

// Serves header bytes by absolute file position from one buffered read. Both reads set the start
// and drop the length to 0 before touching the file, so a failure leaves an empty window. Word32
// and Word16 go through Copy and share its zero filling.
bool HeaderScanWindow::Holds(uint64_t position, uint64_t length) const {
    // Subtracting avoids a wrapping position + length. With start 512 and length 4096, position
    // 4400 leaves 4096 - 3888 = 208 bytes.
    return position >= m_start && position - m_start <= m_length && length <= m_length - (position - m_start);
}

bool HeaderScanWindow::Read(HArcFile* file, uint64_t position, uint64_t fileSize) {
    m_start = position;
    m_length = 0;
    // Succeeds with an empty window, and keeps fileSize - position below from wrapping.
    if (position >= fileSize) {
        return true;
    }
    const uint32_t wanted = uint32_t(std::min<uint64_t>(kCapacity, fileSize - position));
    uint32_t got = 0;
    if (!HArcFile::Read(file, m_buffer, position, wanted, &got)) {
        return false;
    }
    m_length = std::min(got, wanted);
    return true;
}

bool HeaderScanWindow::ReadExact(HArcFile* file, uint64_t position, uint32_t length) {
    m_start = position;
    m_length = 0;
    uint32_t got = 0;
    // The capacity test comes first, so an oversized length never reaches the buffer.
    if (length > kCapacity || !HArcFile::Read(file, m_buffer, position, length, &got) || got != length) {
        return false;
    }
    m_length = length;
    return true;
}

void HeaderScanWindow::Copy(uint64_t position, void* out, size_t length) const {
    auto* bytes = static_cast<uint8_t*>(out);
    std::memset(bytes, 0, length);
    if (position < m_start || position - m_start >= m_length) {
        return;
    }
    const size_t at = size_t(position - m_start);
    std::memcpy(bytes, m_buffer + at, std::min<size_t>(length, m_length - at));
}

uint32_t HeaderScanWindow::Word32(uint64_t position) const {
    uint32_t value = 0;
    Copy(position, &value, sizeof value);
    return value;
}

uint16_t HeaderScanWindow::Word16(uint64_t position) const {
    uint16_t value = 0;
    Copy(position, &value, sizeof value);
    return value;
}
