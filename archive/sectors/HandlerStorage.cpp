// Constructing handlers into their areas and ending them.
#include "archive/sectors/HandlerStorage.h"

#include <new>

#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// Builds handlers by placement new, either in an area the caller supplies or in a block of their
// own, and ends them again. Both ways of ending detach the handler from its owner before running
// the destructor. They differ in the memory: an area stays with whoever supplied it, while a
// window handler's block is freed.
template <typename Handler, typename... Arguments>
IOHandler* Build(void* area, Arguments... arguments) {
    static_assert(sizeof(Handler) <= kIOHandlerAreaSize && alignof(Handler) <= kIOHandlerAreaAlignment);
    return new (area) Handler(arguments...);
}

void ClearOwner(IOHandler* handler) {
    FileRecord* owner = handler->Owner();
    // The comparison protects a successor: if the owner already points at another handler, its
    // pointer and entries belong to that one and stay.
    if (owner && owner->m_ioHandler == handler) {
        owner->m_ioHandler = nullptr;
        owner->m_readEntry = nullptr;
        owner->m_writeEntry = nullptr;
    }
}

}  // namespace

IOHandler* ConstructIOHandler(IOHandlerKind kind, void* area, size_t areaSize, FileRecord* owner,
                              uint32_t* tableArea, uint32_t tableEntries) {
    if (!area || !owner || areaSize < kIOHandlerAreaSize ||
        reinterpret_cast<uintptr_t>(area) % kIOHandlerAreaAlignment != 0) {
        return nullptr;
    }
    IOHandler* handler = nullptr;
    switch (kind) {
        case IOHandlerKind::kStoredRead:
            handler = Build<VessaReadHandler>(area, owner);
            break;
        case IOHandlerKind::kStoredReadWrite:
            handler = Build<VessaReadWriteHandler>(area, owner);
            break;
        case IOHandlerKind::kStoredInPlace:
            handler = Build<VessaInPlaceReadWriteHandler>(area, owner);
            break;
        case IOHandlerKind::kSectorRead:
            handler = Build<SectorReadHandler>(area, owner, tableArea, tableEntries);
            break;
        case IOHandlerKind::kSectorReadWrite:
            handler = Build<SectorReadWriteHandler>(area, owner, tableArea, tableEntries);
            break;
        case IOHandlerKind::kSectorInPlace:
            handler = Build<SectorInPlaceReadWriteHandler>(area, owner, tableArea, tableEntries);
            break;
    }
    // A kind that matches no case leaves the handler null, and the owner's pointer then keeps its
    // old value.
    if (handler) {
        owner->m_ioHandler = handler;
    }
    return handler;
}

void DestroyIOHandler(IOHandler* handler) {
    if (!handler) {
        return;
    }
    // Has to come before the destructor, because it reads the owner out of the handler.
    ClearOwner(handler);
    handler->~IOHandler();
}

IOHandler* NewWindowHandler(FileRecord* owner, FileRecord* underlying, int64_t baseOffset) {
    void* memory =
        Korvanta::Memory::Allocate(sizeof(IOHandler), 0, __FILE__, __LINE__, "IOHandler");
    if (!memory) {
        return nullptr;
    }
    static_assert(alignof(IOHandler) <= alignof(std::max_align_t));
    // The constructor sets the owner's entries, but m_ioHandler is not set here, unlike in
    // ConstructIOHandler.
    return new (memory) IOHandler(owner, underlying, baseOffset);
}

void DeleteIOHandler(IOHandler* handler) {
    if (!handler) {
        return;
    }
    ClearOwner(handler);
    handler->~IOHandler();
    Korvanta::Memory::Free(handler);
}

}  // namespace System_Vessa
