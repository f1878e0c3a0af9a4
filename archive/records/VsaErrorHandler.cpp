// The plain error handler and the places of the repairing kinds.
#include "archive/records/VsaErrorHandler.h"

#include <atomic>
#include <bit>
#include <new>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/DescribeFileHandle.h"

namespace Korvanta::Vessa {
namespace {

constexpr size_t kKindCount = static_cast<size_t>(ErrorHandlerKind::kCount);
std::atomic<const ErrorHandlerClass*> g_classes[kKindCount];

bool IsUsable(const ErrorHandlerClass& handlerClass) {
    return handlerClass.m_construct != nullptr && handlerClass.m_size >= sizeof(VsaErrorHandler) &&
           std::has_single_bit(handlerClass.m_alignment) &&
           handlerClass.m_alignment <= alignof(std::max_align_t);
}

const ErrorHandlerClass* ClassOf(ErrorHandlerKind kind) {
    if (kind >= ErrorHandlerKind::kCount) {
        return nullptr;
    }
    return g_classes[static_cast<size_t>(kind)].load(std::memory_order_acquire);
}

}  // namespace

bool VsaErrorHandler::HandleInitSectorTableError(FileRecord* record, void*, int64_t, uint32_t) {
    return ReportDisabledErrorHandler("HandleInitSectorTableError", record);
}

bool VsaErrorHandler::HandleReadChecksumError(FileRecord* record) {
    return ReportDisabledErrorHandler("HandleReadChecksumError", record);
}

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

bool VsaErrorHandler::GetBadSectors(std::vector<uint32_t>*) {
    return false;
}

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
    if (kind == ErrorHandlerKind::kPlain || kind >= ErrorHandlerKind::kCount ||
        (handlerClass != nullptr && !IsUsable(*handlerClass))) {
        return false;
    }
    g_classes[static_cast<size_t>(kind)].store(handlerClass, std::memory_order_release);
    return true;
}

size_t ErrorHandlerAreaSize() {
    size_t size = sizeof(VsaErrorHandler);
    for (size_t kind = 0; kind < kKindCount; ++kind) {
        if (const ErrorHandlerClass* handlerClass = ClassOf(static_cast<ErrorHandlerKind>(kind))) {
            size = handlerClass->m_size > size ? handlerClass->m_size : size;
        }
    }
    return size;
}

size_t ErrorHandlerAreaAlignment() {
    size_t alignment = alignof(VsaErrorHandler);
    for (size_t kind = 0; kind < kKindCount; ++kind) {
        if (const ErrorHandlerClass* handlerClass = ClassOf(static_cast<ErrorHandlerKind>(kind))) {
            alignment = handlerClass->m_alignment > alignment ? handlerClass->m_alignment : alignment;
        }
    }
    return alignment;
}

VsaErrorHandler* ConstructErrorHandler(ErrorHandlerKind kind, void* storage, size_t size) {
    if (const ErrorHandlerClass* handlerClass = ClassOf(kind)) {
        const auto address = reinterpret_cast<uintptr_t>(storage);
        if (handlerClass->m_size <= size && address % handlerClass->m_alignment == 0) {
            if (VsaErrorHandler* handler = handlerClass->m_construct(storage)) {
                return handler;
            }
        }
    }
    if (size < sizeof(VsaErrorHandler) ||
        reinterpret_cast<uintptr_t>(storage) % alignof(VsaErrorHandler) != 0) {
        return nullptr;
    }
    return new (storage) VsaErrorHandler();
}

}  // namespace Korvanta::Vessa
