// The I/O handler classes of archived files as the record creators and the
// archive file layer use them: which kinds there are, the room and alignment
// each needs in a record, and the handful of their operations these callers
// run. The handler code registers its classes here when the archive library
// starts; until it does, no archived file opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/compression/CompressionTypes.h"

struct FileRecord;

namespace System_Vessa {

class IOHandler;

enum class IOHandlerKind : uint32_t {
    kVessaRead,              // stored files, read only
    kVessaReadWrite,         // stored files, sequential writes
    kVessaInPlaceReadWrite,  // stored files, one write of the whole content
    kSectorRead,             // sector files, read only
    kSectorReadWrite,
    kSectorInPlaceReadWrite,
    kWindow,  // the plain window onto an underlying record at a base offset
    kCount,
};
constexpr size_t kIOHandlerKindCount = static_cast<size_t>(IOHandlerKind::kCount);

// What a handler is built over.
struct IOHandlerPlacement {
    FileRecord* m_owner;       // the record the handler serves (not counted)
    FileRecord* m_underlying;  // the record read through; the handler takes a reference
    int64_t m_baseOffset;      // where the owner's bytes start in the underlying record
    // Sector handlers: the record's sector offset table area, null when it
    // has none (the handler then allocates its own).
    uint32_t* m_sectorTable;
    uint32_t m_sectorTableWords;
    // Sector read/write handlers: the passes to compress with (never empty).
    const CompressionPass* m_passes;
    size_t m_passCount;
};

struct IOHandlerSize {
    size_t m_size;
    size_t m_alignment;  // a power of two, at most alignof(std::max_align_t)
};

struct IOHandlerClasses {
    IOHandlerSize m_sizes[kIOHandlerKindCount];
    // Constructs the kind in storage (room and alignment as given above) and
    // installs the owner's read and write entries. Null when it could not.
    IOHandler* (*m_construct)(IOHandlerKind kind, void* storage, const IOHandlerPlacement& placement);
    // Runs the destructor; the storage stays the caller's.
    void (*m_destroy)(IOHandler* handler);
    uint32_t (*m_clampReadAmount)(IOHandler* handler, uint32_t amount, FileRecord* record, uint64_t offset);
    bool (*m_commitFileSize)(IOHandler* handler);
    bool (*m_prepareWrite)(IOHandler* handler);
    bool (*m_getPhysicalAddressSpan)(IOHandler* handler, uint64_t* offset, uint32_t* amount, bool localCheck);
    // The underlying record and the base offset.
    FileRecord* (*m_underlying)(IOHandler* handler, int64_t* baseOffset);
    // Counted assignment of the underlying record (the new one gains its
    // reference before the old one is released), and the base offset.
    void (*m_setUnderlying)(IOHandler* handler, FileRecord* underlying, int64_t baseOffset);
};

// The classes must outlive every record; null removes them. Classes whose
// sizes break the alignment rule above are refused (false).
bool RegisterIOHandlerClasses(const IOHandlerClasses* classes);
const IOHandlerClasses* GetIOHandlerClasses();

// The largest room and alignment any kind needs; {0, 1} without classes.
IOHandlerSize LargestIOHandler();

}  // namespace System_Vessa
