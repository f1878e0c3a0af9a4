// Laying out an archived record's trailing areas, and building and taking
// down the handlers that live in them.
#include "archive/records/RecordAreas.h"

#include <new>

#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

using Korvanta::Memory::CheckedAdd;
using Korvanta::Memory::CheckedMul;

// Rounds up by division, so the alignment need not be a power of two, but it must not be 0. With
// offset 13 and alignment 8 the padded value is 20, and 20 / 8 * 8 gives 16; an offset of 16 pads
// to 23 and stays 16. On overflow *out is left untouched.
bool AlignUp(size_t offset, size_t alignment, size_t* out) {
    size_t padded = 0;
    // Only this addition can overflow, because the rounded result is never above the padded value.
    if (!CheckedAdd(offset, alignment - 1, &padded)) {
        return false;
    }
    *out = padded / alignment * alignment;
    return true;
}

// The areas lie in the order of these fields. An area of size 0 still gets an offset here, so an
// offset alone does not tell whether the area exists.
struct Layout {
    size_t m_handler = 0;
    size_t m_errorHandler = 0;
    size_t m_sectorTable = 0;
    size_t m_extraWords = 0;
    size_t m_total = 0;
};

// Offsets from the start of the trailing area, which is aligned for any
// object; every area's alignment is at most that.
bool ComputeLayout(const RecordAreaSizes& sizes, Layout* layout) {
    // The descriptor takes offset 0, where RecordAreas looks for it, so the first area starts
    // behind it.
    size_t offset = sizeof(ArchivedRecordAreas);
    size_t tableBytes = 0;
    // The chain stops at the first overflow, so no later step works from a wrapped offset. With a
    // 56-byte descriptor, a handler of 40 bytes aligned to 16, an error handler of 8 bytes aligned
    // to 8 and 5 table words, the areas start at 64, 104 and 112, the extra words at 132, and the
    // total is 144. The extra words need no alignment step, since they follow whole 32-bit words.
    return AlignUp(offset, sizes.m_handler.m_alignment, &layout->m_handler) &&
           CheckedAdd(layout->m_handler, sizes.m_handler.m_size, &offset) &&
           AlignUp(offset, sizes.m_errorHandlerAlignment, &layout->m_errorHandler) &&
           CheckedAdd(layout->m_errorHandler, sizes.m_errorHandlerSize, &offset) &&
           AlignUp(offset, alignof(uint32_t), &layout->m_sectorTable) &&
           CheckedMul(sizes.m_sectorTableWords, sizeof(uint32_t), &tableBytes) &&
           CheckedAdd(layout->m_sectorTable, tableBytes, &layout->m_extraWords) &&
           CheckedAdd(layout->m_extraWords, sizes.m_extraWords ? 3 * sizeof(uint32_t) : 0, &layout->m_total);
}

bool IsAligned(const void* pointer, size_t alignment) {
    return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

// Room of its own for a handler that does not fit its record's area. Blocks
// from the allocator are aligned for any object.
void* AllocateBlock(size_t size) {
    return Korvanta::Memory::Allocate(size, Korvanta::Memory::kZeroFill, __FILE__, __LINE__, "IOHandler");
}

// Where a handler of this size and alignment is built: the record's area
// when it is free and fits, else a block of its own (own is then set).
void* StorageFor(void* area, size_t areaSize, bool taken, size_t size, size_t alignment, bool* own,
                 size_t* room) {
    // A missing area is ruled out first: with no area and no handler the callers compare null with
    // null, and taken is then true without meaning anything.
    if (area != nullptr && !taken && size <= areaSize && IsAligned(area, alignment)) {
        *own = false;
        *room = areaSize;
        return area;
    }
    *own = true;
    *room = size;
    // own is set even when this returns null, so callers test the storage before they look at own.
    return AllocateBlock(size);
}

}  // namespace

FileRecord* AllocateRecordWithAreas(const char* name, const RecordAreaSizes& sizes) {
    // AlignUp divides by these alignments, so 0 is refused even for an area of size 0, which is
    // why "no room" is written as {0, 1}. Anything above max_align_t is refused because the start
    // of the trailing area is not aligned more strictly than that.
    if (sizes.m_handler.m_alignment == 0 || sizes.m_handler.m_alignment > alignof(std::max_align_t) ||
        sizes.m_errorHandlerAlignment == 0 || sizes.m_errorHandlerAlignment > alignof(std::max_align_t)) {
        return nullptr;
    }
    Layout layout;
    if (!ComputeLayout(sizes, &layout)) {
        return nullptr;
    }
    FileRecord* record = FileRecord::Allocate(name, layout.m_total);
    if (record == nullptr) {
        return nullptr;
    }
    auto* base = static_cast<char*>(FileRecord::TrailingArea(record));
    // Value-initialised, so an area that was not asked for reads as null with size 0.
    auto* areas = new (base) ArchivedRecordAreas{};
    // The size decides, not the offset, which is set for empty areas too. A null area pointer
    // later sends StorageFor to a separate block.
    if (sizes.m_handler.m_size > 0) {
        areas->m_handler = base + layout.m_handler;
        areas->m_handlerSize = sizes.m_handler.m_size;
    }
    if (sizes.m_errorHandlerSize > 0) {
        areas->m_errorHandler = base + layout.m_errorHandler;
        areas->m_errorHandlerSize = sizes.m_errorHandlerSize;
    }
    if (sizes.m_sectorTableWords > 0) {
        // The empty parentheses set every word to 0.
        areas->m_sectorTable = new (base + layout.m_sectorTable) uint32_t[sizes.m_sectorTableWords]();
        areas->m_sectorTableWords = sizes.m_sectorTableWords;
    }
    if (sizes.m_extraWords) {
        areas->m_extraWords = new (base + layout.m_extraWords) uint32_t[3]();
    }
    return record;
}

// The cast is unchecked: a record whose trailing area does not begin with the descriptor would be
// misread. The launder is needed because the pointer comes from raw storage in which placement new
// created the object.
ArchivedRecordAreas* RecordAreas(FileRecord* record) {
    return std::launder(static_cast<ArchivedRecordAreas*>(FileRecord::TrailingArea(record)));
}

// The table words and extra words stay 0, so such a record has handler areas only. The sizes are
// those known at the time of the call; a larger class registered later is built in a block of its
// own.
RecordAreaSizes HandlerRoom() {
    RecordAreaSizes sizes{};
    sizes.m_handler = LargestIOHandler();
    sizes.m_errorHandlerSize = Korvanta::Vessa::ErrorHandlerAreaSize();
    sizes.m_errorHandlerAlignment = Korvanta::Vessa::ErrorHandlerAreaAlignment();
    return sizes;
}

bool ConstructIOHandler(FileRecord* record, IOHandlerKind kind, const IOHandlerPlacement& placement) {
    const IOHandlerClasses* classes = GetIOHandlerClasses();
    // The kind indexes m_sizes below, so it is checked first.
    if (classes == nullptr || kind >= IOHandlerKind::kCount) {
        return false;
    }
    const IOHandlerSize& size = classes->m_sizes[static_cast<size_t>(kind)];
    ArchivedRecordAreas* areas = RecordAreas(record);
    bool own = false;
    size_t room = 0;
    // When the record's present handler occupies the area, the new one gets a separate block and
    // does not overwrite a live object.
    void* storage =
        StorageFor(areas->m_handler, areas->m_handlerSize, record->m_ioHandler == areas->m_handler,
                   size.m_size, size.m_alignment, &own, &room);
    if (storage == nullptr) {
        return false;
    }
    IOHandler* handler = classes->m_construct(kind, storage, placement);
    // Handlers are taken down through the address they were built at.
    if (handler != nullptr && static_cast<void*>(handler) != storage) {
        classes->m_destroy(handler);
        handler = nullptr;
    }
    if (handler == nullptr) {
        // Only a separate block is freed; the area is part of the record's own allocation.
        if (own) {
            Korvanta::Memory::Free(storage);
        }
        return false;
    }
    record->m_ioHandler = handler;
    return true;
}

bool ConstructErrorHandler(FileRecord* record, Korvanta::Vessa::ErrorHandlerKind kind) {
    using Korvanta::Vessa::VsaErrorHandler;
    const Korvanta::Vessa::ErrorHandlerClass* handlerClass = Korvanta::Vessa::GetErrorHandlerClass(kind);
    // A null class means the plain kind or one not registered. The plain handler is built in both
    // cases, so its size and alignment are used.
    const size_t size = handlerClass != nullptr ? handlerClass->m_size : sizeof(VsaErrorHandler);
    const size_t alignment = handlerClass != nullptr ? handlerClass->m_alignment : alignof(VsaErrorHandler);
    ArchivedRecordAreas* areas = RecordAreas(record);
    bool own = false;
    size_t room = 0;
    void* storage = StorageFor(areas->m_errorHandler, areas->m_errorHandlerSize,
                               record->m_errorHandler == areas->m_errorHandler, size, alignment, &own, &room);
    if (storage == nullptr) {
        return false;
    }
    // The call looks the class up again and checks it against room, so a class registered since
    // the sizing above cannot be built in storage too small for it.
    VsaErrorHandler* handler = Korvanta::Vessa::ConstructErrorHandler(kind, storage, room);
    if (handler != nullptr && static_cast<void*>(handler) != storage) {
        handler->~VsaErrorHandler();
        handler = nullptr;
    }
    if (handler == nullptr) {
        if (own) {
            Korvanta::Memory::Free(storage);
        }
        return false;
    }
    record->m_errorHandler = handler;
    return true;
}

void DeleteIOHandler(FileRecord* record) {
    IOHandler* handler = record != nullptr ? record->m_ioHandler : nullptr;
    if (handler == nullptr) {
        return;
    }
    // The entries it installed go with it.
    record->m_ioHandler = nullptr;
    // The record lets go of the handler and its entries before the handler is destroyed, so it
    // never points at a dead object.
    record->m_readEntry = nullptr;
    record->m_writeEntry = nullptr;
    if (const IOHandlerClasses* classes = GetIOHandlerClasses()) {
        classes->m_destroy(handler);
    }
    // The address tells who owns the memory: the area goes with the record, anything else is a
    // separate block. This works because ConstructIOHandler keeps only handlers that sit exactly
    // at the start of their storage.
    if (static_cast<void*>(handler) != RecordAreas(record)->m_handler) {
        Korvanta::Memory::Free(handler);
    }
}

void DeleteErrorHandler(FileRecord* record) {
    Korvanta::Vessa::VsaErrorHandler* handler = record != nullptr ? record->m_errorHandler : nullptr;
    if (handler == nullptr) {
        return;
    }
    record->m_errorHandler = nullptr;
    // The destructor is virtual, so a repairing kind is destroyed through the base pointer.
    handler->~VsaErrorHandler();
    if (static_cast<void*>(handler) != RecordAreas(record)->m_errorHandler) {
        Korvanta::Memory::Free(handler);
    }
}

// This must run before the record is freed, because handlers may live inside it and their separate
// blocks are reachable only through it. A second call does nothing, since both pointers are
// cleared.
void ReleaseRecordHandlers(FileRecord* record) {
    DeleteIOHandler(record);
    DeleteErrorHandler(record);
}

}  // namespace System_Vessa
