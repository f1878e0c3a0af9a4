// The sequential streams the LZMA encoder reads its input from and writes
// its output to: adapters over the SDK's C stream interfaces on caller-owned
// memory. The interface record comes first, so the pointer the SDK passes
// back is the adapter itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <lzma/Types.h>

namespace System_ArcComp {

struct COutStreamMemory {
    COutStreamMemory(uint8_t* buffer, uint64_t capacity);

    // Copies all of it, or nothing and sets the overflow flag when fewer
    // than size bytes of capacity remain.
    bool Write(const void* data, size_t size);

    ISeqOutStream m_interface;
    uint8_t* m_buffer;  // not owned
    uint64_t m_capacity;
    uint64_t m_written = 0;
    bool m_overflow = false;
};

struct CInStreamMemory {
    CInStreamMemory(const uint8_t* buffer, uint64_t size);

    // Hands over the smaller of size and what is left; 0 at the end.
    size_t Read(void* data, size_t size);

    ISeqInStream m_interface;
    const uint8_t* m_buffer;  // not owned
    uint64_t m_size;
    uint64_t m_position = 0;
};

static_assert(std::is_standard_layout_v<COutStreamMemory> && offsetof(COutStreamMemory, m_interface) == 0);
static_assert(std::is_standard_layout_v<CInStreamMemory> && offsetof(CInStreamMemory, m_interface) == 0);

}  // namespace System_ArcComp
