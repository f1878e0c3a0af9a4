// The registrations of the archived-file code at start-up.
#include "archive/filelayers/ArchiveLayerRegistration.h"

#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/filelayers/AttributeLayer.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/read/ValidationRecordOpener.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/ErrorHandlerCalls.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {
namespace {

Korvanta::Vessa::VsaErrorHandler* HandlerOf(FileRecord* record) {
    return record != nullptr ? record->m_errorHandler : nullptr;
}

// Every call goes to the record's own error handler; a record without one
// (which the archive file layer never leaves) refuses.
const ErrorHandlerCalls kRecordErrorHandlerCalls = {
    [](FileRecord* record, void* table, int64_t offset, uint32_t size) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleInitSectorTableError(record, table, offset, size);
    },
    [](FileRecord* record) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleReadChecksumError(record);
    },
    [](FileRecord* record, uint32_t sectorIndex) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleProcessSectorError(sectorIndex);
    },
    [](FileRecord* record, void* buffer, int64_t position, uint32_t* amount) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleReadVSAFileError(record, buffer, position, amount);
    },
    [](FileRecord* record, const void* data, int64_t position) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleWriteFileError(record, data, position);
    },
    [](FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex, uint32_t chunkSize, uint32_t length,
       uint8_t* digestEntry) {
        auto* handler = HandlerOf(record);
        return handler != nullptr &&
               handler->HandleMD5BlockError(record, data, dataSize, chunkIndex, chunkSize, length, digestEntry);
    },
    [](FileRecord* record, void* buffer, int64_t offset, uint32_t amount) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->HandleNonStreamableFileError(record, buffer, offset, amount);
    },
    [](FileRecord* record, std::vector<uint32_t>* out) {
        auto* handler = HandlerOf(record);
        return handler != nullptr && handler->GetBadSectors(out);
    },
};

// The probe gives back a reference of its own.
bool OpenValidationRecordForProbe(FileRecord* record, uint32_t chunkSize, uint32_t openFlags, FileRecord** out) {
    if (!OpenSubRangeHandleWithRepair(record, chunkSize, openFlags, out)) {
        return false;
    }
    FileRecord::AddRef(*out);
    return true;
}

// The push table's places and the other registration points are
// constant-initialised atomics, so this may run before or after any other
// initialiser.
[[maybe_unused]] const bool g_registered = [] {
    RegisterArchiveFileLayers();
    return true;
}();

}  // namespace

void RegisterArchiveFileLayers() {
    RegisterArchiveLayer(ArchiveLayer::kArchiveFile, &ArchiveFileLayer::kTemplate);
    RegisterArchiveLayer(ArchiveLayer::kAttribute, &AttributeLayer::kTemplate);
    SetArchiveErrorSetter(Korvanta::Vessa::SetLastError);
    SetErrorHandlerCalls(&kRecordErrorHandlerCalls);
    RegisterValidationRecordOpener(OpenValidationRecordForProbe);
}

}  // namespace System_Vessa
