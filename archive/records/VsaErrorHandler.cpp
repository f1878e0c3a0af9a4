// The plain error handler and the places of the repairing kinds.
#include "archive/records/VsaErrorHandler.h"

#include <atomic>
#include <bit>
#include <mutex>
#include <new>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/DescribeFileHandle.h"

namespace Korvanta::Vessa {
namespace {

constexpr size_t kKindCount = static_cast<size_t>(ErrorHandlerKind::kCount);
// Indexed by kind and null until registered. The plain kind's place stays null, because
// RegisterErrorHandlerClass refuses it. Only pointers are kept, so a class must stay alive while
// it is in use.
std::atomic<const ErrorHandlerClass*> g_classes[kKindCount];
// The room any registered kind needs, worked out when a kind is registered
// (every archived open asks for it). A reader racing a registration may see
// the room of the classes before it; a handler that does not fit its area
// is built in a block of its own.
std::mutex g_registering;
// Both start at the plain handler's values, so the room is right before anything is registered.
std::atomic<size_t> g_areaSize{sizeof(VsaErrorHandler)};
std::atomic<size_t> g_areaAlignment{alignof(VsaErrorHandler)};

// The alignment limit matches the one in AllocateRecordWithAreas: a stricter class would raise the
// shared alignment and make every record with handler room fail to allocate. The single-bit test
// also refuses 0.
bool IsUsable(const ErrorHandlerClass& handlerClass) {
    return handlerClass.m_construct != nullptr && handlerClass.m_size >= sizeof(VsaErrorHandler) &&
           std::has_single_bit(handlerClass.m_alignment) &&
           handlerClass.m_alignment <= alignof(std::max_align_t);
}

const ErrorHandlerClass* ClassOf(ErrorHandlerKind kind) {
    if (kind >= ErrorHandlerKind::kCount) {
        return nullptr;
    }
    // Pairs with the release store at registration, so a reader that sees the pointer also sees
    // the filled class behind it.
    return g_classes[static_cast<size_t>(kind)].load(std::memory_order_acquire);
}

}  // namespace

bool VsaErrorHandler::HandleInitSectorTableError(FileRecord* record, void*, int64_t, uint32_t) {
    return ReportDisabledErrorHandler("HandleInitSectorTableError", record);
}

bool VsaErrorHandler::HandleReadChecksumError(FileRecord* record) {
    return ReportDisabledErrorHandler("HandleReadChecksumError", record);
}

// There is no record here to describe, so this refuses without pushing an error.
bool VsaErrorHandler::HandleProcessSectorError(uint32_t) {
    return false;
}

bool VsaErrorHandler::HandleReadVSAFileError(FileRecord* record, void*, int64_t, uint32_t*) {
    return ReportDisabledErrorHandler("HandleReadVSAFileError", record);
}

bool VsaErrorHandler::HandleWriteFileError(FileRecord* record, const void*, int64_t) {
    return ReportDisabledErrorHandler("HandleWriteFileError", record);
}

bool VsaErrorHandler::HandleMD5BlockError(FileRecord* record, void*, int64_t, uint32_t, uint32_t, uint32_t,
                                          uint8_t*) {
    return ReportDisabledErrorHandler("HandleMD5BlockError", record);
}

bool VsaErrorHandler::HandleNonStreamableFileError(FileRecord* record, void*, int64_t, uint32_t) {
    return ReportDisabledErrorHandler("HandleNonStreamableFileError", record);
}

// The vector is left as it was, so callers go by the result and not by its contents.
bool VsaErrorHandler::GetBadSectors(std::vector<uint32_t>*) {
    return false;
}

// The result is false in every case, which lets the slots return this call directly as their
// refusal.
bool VsaErrorHandler::ReportDisabledErrorHandler(const char* operation, FileRecord* record) {
    const std::string description = DescribeFileHandle(record);
    PushError(ARCFILE_ERROR_FILE_IO_ERROR, "'%s' error handler disabled for '%s'.", operation,
              description.c_str());
    return false;
}

const ErrorHandlerClass* GetErrorHandlerClass(ErrorHandlerKind kind) {
    return ClassOf(kind);
}

bool RegisterErrorHandlerClass(ErrorHandlerKind kind, const ErrorHandlerClass* handlerClass) {
    // A null class passes this test and empties the place.
    if (kind == ErrorHandlerKind::kPlain || kind >= ErrorHandlerKind::kCount ||
        (handlerClass != nullptr && !IsUsable(*handlerClass))) {
        return false;
    }
    // Held over the store and the scan together, so that two registrations cannot leave behind a
    // room computed from an older set of classes.
    std::lock_guard<std::mutex> hold(g_registering);
    g_classes[static_cast<size_t>(kind)].store(handlerClass, std::memory_order_release);
    size_t size = sizeof(VsaErrorHandler);
    size_t alignment = alignof(VsaErrorHandler);
    // Everything is scanned again, not just compared with the new class, so the room can also
    // shrink. With classes of 64 and 96 bytes it is 96, and emptying the larger one's place brings
    // it down to 64. The largest size and the strictest alignment may come from different classes.
    for (size_t each = 0; each < kKindCount; ++each) {
        if (const ErrorHandlerClass* registered = ClassOf(static_cast<ErrorHandlerKind>(each))) {
            size = registered->m_size > size ? registered->m_size : size;
            alignment = registered->m_alignment > alignment ? registered->m_alignment : alignment;
        }
    }
    g_areaSize.store(size, std::memory_order_relaxed);
    g_areaAlignment.store(alignment, std::memory_order_relaxed);
    return true;
}

size_t ErrorHandlerAreaSize() {
    return g_areaSize.load(std::memory_order_relaxed);
}

size_t ErrorHandlerAreaAlignment() {
    return g_areaAlignment.load(std::memory_order_relaxed);
}

VsaErrorHandler* ConstructErrorHandler(ErrorHandlerKind kind, void* storage, size_t size) {
    if (const ErrorHandlerClass* handlerClass = ClassOf(kind)) {
        const auto address = reinterpret_cast<uintptr_t>(storage);
        if (handlerClass->m_size <= size && address % handlerClass->m_alignment == 0) {
            // When the class cannot construct its handler, the plain one is built in the same
            // storage, so a failed repairing kind still leaves the record with a handler.
            if (VsaErrorHandler* handler = handlerClass->m_construct(storage)) {
                return handler;
            }
        }
    }
    // Reached for the plain kind and for every fallback. Null storage is not detected here; the
    // caller that places handlers in records tests for it beforehand.
    if (size < sizeof(VsaErrorHandler) ||
        reinterpret_cast<uintptr_t>(storage) % alignof(VsaErrorHandler) != 0) {
        return nullptr;
    }
    return new (storage) VsaErrorHandler();
}

}  // namespace Korvanta::Vessa
