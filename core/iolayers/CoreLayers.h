// The templates of the I/O-stack layers that belong to the core: the
// plain-file layer, the memory layer, the base-offset layer, the empty layer,
// the locking layer and the verified-write layer (IOAlignUnit has a header of
// its own). Operations a layer leaves out pass to the layer beneath.
#pragma once

#include "core/iostack/IOLayer.h"

namespace Korvanta::Util {
class HeapBuffer;
}

namespace System_Vessa {

// 0x1: a record over a disk file, through the file API.
struct FileLayer {
    static const IOLayer kTemplate;
};

// 0x4: a file held in a byte buffer, the caller's or its own.
struct MemoryLayer {
    static const IOLayer kTemplate;
    // The size of the buffer an Open without a caller's buffer makes.
    static constexpr uint32_t kOwnBufferSize = 32768;
};

// The record's memory buffer.
struct MemoryFile {
    Korvanta::Util::HeapBuffer* m_buffer;
    bool m_owned;
};

// Present unless 0x8000: shifts every offset by the record's base offset.
struct BaseOffsetLayer {
    static const IOLayer kTemplate;
};

// 0x40: no operation of its own, flag 0.
struct EmptyLayer {
    static const IOLayer kTemplate;
};

// 0x10, always the top: every operation but GetPhysicalAddressSpan runs
// under the record's own recursive mutex.
struct LockingLayer {
    static const IOLayer kTemplate;
};

// 0x100: every write is read back and compared.
struct VerifiedWriteLayer {
    static const IOLayer kTemplate;
};

}  // namespace System_Vessa
