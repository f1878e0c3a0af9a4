// The I/O handler family as the record creators and the archive file layer
// know it: each kind's room and alignment, its construction in the storage
// they give, and the operations they call. Registered at start-up.
#include <new>

#include "archive/records/IOHandlerClasses.h"
#include "archive/sectors/SectorReadWriteHandler.h"
#include "archive/sectors/VessaReadHandler.h"

namespace System_Vessa {
namespace {

template <typename Handler>
constexpr IOHandlerSize SizeOf() {
    static_assert(alignof(Handler) <= alignof(std::max_align_t));
    return {sizeof(Handler), alignof(Handler)};
}

// Single inheritance throughout: every handler's IOHandler lies at the
// address it was built at, which is how the callers take it down again.
IOHandler* Construct(IOHandlerKind kind, void* storage, const IOHandlerPlacement& placement) {
    if (!storage || !placement.m_owner) {
        return nullptr;
    }
    switch (kind) {
        case IOHandlerKind::kVessaRead:
            return new (storage) VessaReadHandler(placement);
        case IOHandlerKind::kVessaReadWrite:
            return new (storage) VessaReadWriteHandler(placement);
        case IOHandlerKind::kVessaInPlaceReadWrite:
            return new (storage) VessaInPlaceReadWriteHandler(placement);
        case IOHandlerKind::kSectorRead:
            return new (storage) SectorReadHandler(placement);
        case IOHandlerKind::kSectorReadWrite:
            return new (storage) SectorReadWriteHandler(placement);
        case IOHandlerKind::kSectorInPlaceReadWrite:
            return new (storage) SectorInPlaceReadWriteHandler(placement);
        case IOHandlerKind::kWindow:
            return new (storage) IOHandler(placement.m_owner, placement.m_underlying, placement.m_baseOffset);
        case IOHandlerKind::kCount:
            break;
    }
    return nullptr;
}

void Destroy(IOHandler* handler) {
    handler->~IOHandler();
}

uint32_t ClampReadAmount(IOHandler* handler, uint32_t amount, FileRecord* record, uint64_t offset) {
    return handler->ClampReadAmount(amount, record, offset);
}

bool CommitFileSize(IOHandler* handler) {
    return handler->CommitFileSize();
}

bool PrepareWrite(IOHandler* handler) {
    return handler->PrepareWrite();
}

bool GetPhysicalAddressSpan(IOHandler* handler, uint64_t* offset, uint32_t* amount, bool localCheck) {
    return handler->GetPhysicalAddressSpan(offset, amount, localCheck);
}

FileRecord* Underlying(IOHandler* handler, int64_t* baseOffset) {
    *baseOffset = handler->BaseOffset();
    return handler->Underlying();
}

void SetUnderlying(IOHandler* handler, FileRecord* underlying, int64_t baseOffset) {
    handler->SetUnderlying(underlying, baseOffset);
}

constinit const IOHandlerClasses kClasses = {
    {
        SizeOf<VessaReadHandler>(),
        SizeOf<VessaReadWriteHandler>(),
        SizeOf<VessaInPlaceReadWriteHandler>(),
        SizeOf<SectorReadHandler>(),
        SizeOf<SectorReadWriteHandler>(),
        SizeOf<SectorInPlaceReadWriteHandler>(),
        SizeOf<IOHandler>(),
    },
    &Construct,
    &Destroy,
    &ClampReadAmount,
    &CommitFileSize,
    &PrepareWrite,
    &GetPhysicalAddressSpan,
    &Underlying,
    &SetUnderlying,
};
static_assert(kIOHandlerKindCount == 7, "one size per kind");

// The classes' place is a constant-initialised atomic, so this may run
// before or after any other initialiser.
[[maybe_unused]] const bool g_registered = RegisterIOHandlerClasses(&kClasses);

}  // namespace
}  // namespace System_Vessa
