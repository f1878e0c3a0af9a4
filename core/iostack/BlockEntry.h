// BlockEntry, the in-memory form of one block of an archive's block table.
// A file record starts with a copy of it, so it belongs to the core; the
// archive library's tables hold the same type.
#pragma once

#include <cstdint>

struct BlockEntry {
    uint64_t m_position;    // data position relative to the archive base
    uint64_t m_storedSize;  // bytes stored; a plain file's size
    uint64_t m_fileSize;    // content size; a plain file's size
    uint32_t m_flags;       // block flags
    uint64_t m_fileTime;
    uint32_t m_crc32;
    uint8_t m_md5[16];
    uint8_t m_signatureFlag;
    uint8_t m_deltaFlag;
};
