// The bytes of one patch, made present on demand from a stream, and the
// stream interface behind it; a patch already in memory uses the null
// stream, so nothing is ever fetched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Patch {

class IStream {
public:
    virtual ~IStream() = default;
    virtual uint32_t GetSize() = 0;
    // Places count bytes of the patch, from offset on, into destination.
    virtual uint32_t Fill(uint32_t offset, uint8_t* destination, uint32_t count) = 0;
};

// The process-wide stream that supplies nothing.
IStream& GetNullStream();

class PatchBuffer {
public:
    // Over caller-owned bytes, all present.
    PatchBuffer(const uint8_t* data, uint32_t size);
    // Over a stream: a block of the stream's size, filled as asked. Check
    // IsValid: the block may not be had.
    explicit PatchBuffer(IStream& stream);
    ~PatchBuffer();
    PatchBuffer(const PatchBuffer&) = delete;
    PatchBuffer& operator=(const PatchBuffer&) = delete;

    bool IsValid() const { return m_data != nullptr || m_size == 0; }
    uint32_t Size() const { return m_size; }
    // Makes [0, offset + count) present; false when that passes the end.
    bool EnsureLoaded(uint64_t offset, uint64_t count);
    // False when offset + count passes the end.
    bool ReadAt(uint64_t offset, void* destination, uint64_t count);
    // The range made present, or null when it passes the end.
    const uint8_t* DataAt(uint64_t offset, uint64_t count);
    const uint8_t* Data();

private:
    uint32_t m_loaded = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_ownsData = false;
    IStream* m_stream;
};

}  // namespace Korvanta::Patch
