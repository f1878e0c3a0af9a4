// The archive file layer's reads, writes, sizes and spans, all through the
// record's I/O handler, and the layer's template.
#include "archive/ArcFile.h"
#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/filelayers/ArchiveFileOperations.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/IOHandlerClasses.h"
#include "archive/records/VsaErrorHandler.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {

using Korvanta::Vessa::PushError;

namespace {

// Serves the I/O requests of an open archived file by passing them to the handler held in its
// record. The template at the end maps each request kind to its function, and results go back
// through the request's own offset and count. The functions share the record's position and its
// block's file size, which reads, writes and resizing update. Operations that need the handler
// classes get them here, and null means that either the record has no handler or no classes are
// available.
const IOHandlerClasses* HandlerClassesOf(const FileRecord* record) {
    return record->m_ioHandler != nullptr ? GetIOHandlerClasses() : nullptr;
}

}  // namespace

bool vessa_read(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const uint64_t fileSize = record->m_block.m_fileSize;
    // The sign is tested first, so the cast only sees offsets from 0 up. An offset equal to the
    // file size passes this check.
    if (request->m_offset < 0 || static_cast<uint64_t>(request->m_offset) > fileSize) {
        PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - offset:%lld out of range (0, %llu)", "vessa_read",
                  static_cast<long long>(request->m_offset), static_cast<unsigned long long>(fileSize));
        return false;
    }
    // Set before the handler is looked up, so the record stays at the requested offset even when
    // the read then fails.
    record->m_position = request->m_offset;
    const IOHandlerClasses* classes = HandlerClassesOf(record);
    if (classes == nullptr || record->m_readEntry == nullptr) {
        PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - no I/O handler for %s", "vessa_read", record->m_name);
        return false;
    }
    const auto position = static_cast<uint64_t>(record->m_position);
    uint32_t amount = classes->m_clampReadAmount(record->m_ioHandler, request->m_count, record, position);
    // Nothing left to read is a success with a count of 0, not an error.
    if (amount == 0) {
        request->m_count = 0;
        return true;
    }
    // The amount goes in as the clamped request and comes back as what the handler reports;
    // position and count follow the reported value.
    if (record->m_readEntry(record->m_ioHandler, request->m_buffer, position, &amount)) {
        record->m_position += amount;
        request->m_count = amount;
        return true;
    }
    if (record->m_errorHandler == nullptr || !record->m_errorHandler->HandleReadVSAFileError(
                                                 record, request->m_buffer, record->m_position, &amount)) {
        PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - fail to repair offset %lld amount %d", "vessa_read",
                  static_cast<long long>(record->m_position), static_cast<int>(amount));
    }
    return false;
}

// Writes at the record's position and does not look at the request's offset. The position moves on
// by the full count after a success and stays put after a failure. The error handler is told of a
// failed write, but its answer does not change the result.
bool ArchiveFileWrite(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    if (record->m_ioHandler == nullptr || record->m_writeEntry == nullptr || record->m_position < 0) {
        return false;
    }
    if (record->m_writeEntry(record->m_ioHandler, request->m_buffer,
                             static_cast<uint64_t>(record->m_position), request->m_count)) {
        record->m_position += request->m_count;
        return true;
    }
    if (record->m_errorHandler != nullptr) {
        record->m_errorHandler->HandleWriteFileError(record, request->m_buffer, record->m_position);
    }
    return false;
}

bool ArchiveFileFlush(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const IOHandlerClasses* classes = HandlerClassesOf(record);
    // Without a handler there is nothing to commit, so the flush succeeds.
    return classes == nullptr || classes->m_commitFileSize(record->m_ioHandler);
}

// The size comes from the record's block entry, so it already reflects a size set earlier through
// ArchiveFileSetSize.
bool ArchiveFileGetSize(const IOLayer*, IORequest* request) {
    request->m_offset = static_cast<int64_t>(request->m_record->m_block.m_fileSize);
    return true;
}

bool ArchiveFileSetSize(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    if (request->m_offset < 0) {
        return false;
    }
    const uint64_t oldSize = record->m_block.m_fileSize;
    record->m_block.m_fileSize = static_cast<uint64_t>(request->m_offset);
    // Shrinking or keeping the size only changes the record: 100 to 60 ends here. Growing from 100
    // to 200 goes on to prepare the handler for writing, with the new size already in the record.
    if (oldSize >= record->m_block.m_fileSize) {
        return true;
    }
    const IOHandlerClasses* classes = HandlerClassesOf(record);
    return classes != nullptr && classes->m_prepareWrite(record->m_ioHandler);
}

bool ArchiveFileGetPhysicalAddressSpan(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const IOHandlerClasses* classes = HandlerClassesOf(record);
    if (classes == nullptr || request->m_offset < 0) {
        return false;
    }
    // The handler works on local copies, so a refused request keeps its offset and count.
    auto offset = static_cast<uint64_t>(request->m_offset);
    uint32_t amount = request->m_count;
    // The request's offset is signed, so a physical offset above INT64_MAX could not be returned
    // in it and is refused.
    if (!classes->m_getPhysicalAddressSpan(record->m_ioHandler, &offset, &amount,
                                           (request->m_flags & 1) != 0) ||
        offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    request->m_offset = static_cast<int64_t>(offset);
    request->m_count = amount;
    return true;
}

// clang-format off
constinit const IOLayer ArchiveFileLayer::kTemplate = MakeIOLayer(kLayerArchiveFile, {
    {kIOOpen, ArchiveFileOpen},
    {kIOClose, ArchiveFileClose},
    {kIORead, vessa_read},
    {kIOWrite, ArchiveFileWrite},
    {kIOFlush, ArchiveFileFlush},
    {kIOGetSize, ArchiveFileGetSize},
    {kIOSetSize, ArchiveFileSetSize},
    {kIOGetPhysicalAddressSpan, ArchiveFileGetPhysicalAddressSpan},
});
// clang-format on

}  // namespace System_Vessa
