// Where I/O handlers live: every class of the family fits one typed, aligned
// area, so that an archived file's handler sits in its record's allocation;
// and the separately allocated window handlers of chunk-validation records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/sectors/IOHandler.h"
#include "archive/sectors/SectorReadWriteHandler.h"
#include "archive/sectors/VessaReadHandler.h"

namespace System_Vessa {

enum class IOHandlerKind : uint32_t {
    kStoredRead,
    kStoredReadWrite,
    kStoredInPlace,
    kSectorRead,
    kSectorReadWrite,
    kSectorInPlace,
};

constexpr size_t kIOHandlerAreaSize =
    std::max({sizeof(IOHandler), sizeof(VessaReadHandler), sizeof(VessaReadWriteHandler),
              sizeof(VessaInPlaceReadWriteHandler), sizeof(SectorReadHandler), sizeof(SectorReadWriteHandler),
              sizeof(SectorInPlaceReadWriteHandler)});
constexpr size_t kIOHandlerAreaAlignment =
    std::max({alignof(IOHandler), alignof(VessaReadHandler), alignof(VessaReadWriteHandler),
              alignof(VessaInPlaceReadWriteHandler), alignof(SectorReadHandler), alignof(SectorReadWriteHandler),
              alignof(SectorInPlaceReadWriteHandler)});

// Room for any handler; a record's trailing area places one at an offset
// that is a multiple of kIOHandlerAreaAlignment.
struct IOHandlerArea {
    alignas(kIOHandlerAreaAlignment) std::byte m_bytes[kIOHandlerAreaSize];
};

// Whether a handler of this kind works through a sector table.
constexpr bool IsSectorHandler(IOHandlerKind kind) {
    return kind == IOHandlerKind::kSectorRead || kind == IOHandlerKind::kSectorReadWrite ||
           kind == IOHandlerKind::kSectorInPlace;
}

// Builds the handler in the area and makes it the owner's I/O handler (its
// constructor installs the owner's entries). The sector table area is for
// sector handlers (null when the record has none). Null, with nothing
// changed, when the area is too small or misaligned.
IOHandler* ConstructIOHandler(IOHandlerKind kind, void* area, size_t areaSize, FileRecord* owner,
                              uint32_t* tableArea, uint32_t tableEntries);
// Runs the handler's destructor in place; the owner's handler and entries
// are cleared when they still point at it. Null is ignored.
void DestroyIOHandler(IOHandler* handler);

// A plain window handler of its own allocation; null when memory runs out.
IOHandler* NewWindowHandler(FileRecord* owner, FileRecord* underlying, int64_t baseOffset);
// Ends a handler from NewWindowHandler. Null is ignored.
void DeleteIOHandler(IOHandler* handler);

}  // namespace System_Vessa
