// The header scan's window: up to 4096 bytes of the archive file read at one
// position. Nothing outside the bytes actually read is ever taken from it.
#pragma once

#include <cstddef>
#include <cstdint>

struct HArcFile;

class HeaderScanWindow {
public:
    static constexpr uint32_t kCapacity = 4096;

    uint64_t Start() const { return m_start; }
    uint32_t Length() const { return m_length; }
    uint8_t* Data() { return m_buffer; }

    // The window holds the bytes [position, position + length).
    bool Holds(uint64_t position, uint64_t length) const;
    // Reads up to kCapacity bytes at position, never beyond fileSize. False
    // when the read failed; the window then holds nothing.
    bool Read(HArcFile* file, uint64_t position, uint64_t fileSize);
    // Reads exactly length bytes (at most kCapacity) at position; false, and
    // an empty window, when fewer could be had.
    bool ReadExact(HArcFile* file, uint64_t position, uint32_t length);
    void Forget() { m_length = 0; }

    // Copies length bytes from position; bytes the window does not hold read as 0.
    void Copy(uint64_t position, void* out, size_t length) const;
    // Little-endian words at position, 0 where the window ends.
    uint32_t Word32(uint64_t position) const;
    uint16_t Word16(uint64_t position) const;

private:
    uint64_t m_start = 0;
    uint32_t m_length = 0;
    uint8_t m_buffer[kCapacity] = {};
};
