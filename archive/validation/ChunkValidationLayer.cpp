// System_Vessa::ChunkValidationLayer (0x4000): the layer of the record that
// sits between an archived file and the archive's own file and checks every
// byte read against the file's raw-chunk MD5s. Registered at start-up.
#include "archive/ArcFile.h"
#include "archive/validation/ChunkValidationLayer.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/RecordAreas.h"
#include "archive/sectors/IOHandler.h"
#include "archive/validation/MD5ValidationState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/IOLayer.h"
#include "core/iostack/PushTable.h"

namespace System_Vessa {
namespace {

// Connects an archived file's record to its MD5 validation state and routes the I/O of that record
// through it. Opening creates the state from the parent's block entry and the raw chunk size,
// which arrives in the request's count field. Reads and writes then pass their buffer and amount
// through the state to the validated algorithms, while raw reads and records without a state go
// straight to the record's own entries. Closing writes the digest table, destroys the state and
// releases the handlers, in that order. Static initialisation puts the layer and its base setter
// in place.
bool Open(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const FileRecord* parent = request->m_parent;
    if (record == nullptr || parent == nullptr) {
        return false;
    }
    const BlockEntry& block = parent->m_block;
    const uint64_t size = block.m_storedSize != 0 ? block.m_storedSize : block.m_fileSize;
    MD5ValidationState* state = nullptr;
    // The state keeps its size as a signed 64-bit value, so a larger size leaves the pointer null
    // and ends in the same error as a refused chunk size or exhausted memory.
    if (size <= static_cast<uint64_t>(INT64_MAX)) {
        state = CreateMD5ValidationState(request->m_count, static_cast<int64_t>(size),
                                         (request->m_mode & kOpenFileReadWrite) != 0);
    }
    if (state == nullptr) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID,
                                   "%s - raw chunk size %u refused for %lld bytes", "ChunkValidationOpen",
                                   request->m_count, static_cast<long long>(size));
        return false;
    }
    record->m_validationState = state;
    return true;
}

// Raw transfers skip the checks but still go through the record's window.
bool WindowRead(FileRecord* record, IORequest* request, int64_t base) {
    if (record->m_readEntry == nullptr || request->m_offset < base) {
        return false;
    }
    if (record->m_ioHandler != nullptr) {
        record->m_ioHandler->SetBaseOffset(base);
    }
    return record->m_readEntry(record->m_ioHandler, request->m_buffer,
                               static_cast<uint64_t>(request->m_offset - base), &request->m_count);
}

bool Read(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    MD5ValidationState* state = record->m_validationState;
    // Bit 0 of the flags marks a raw transfer. Without a state there is no stored base either, so
    // the window starts at 0.
    if (state == nullptr || (request->m_flags & 1) != 0) {
        return WindowRead(record, request, state != nullptr ? state->m_baseOffset : 0);
    }
    // ValidatedRead takes just the offset; it finds the buffer and the amount in these fields, so
    // they must be set before the call.
    state->m_currentBuffer = static_cast<uint8_t*>(request->m_buffer);
    state->m_currentAmount = request->m_count;
    return request->m_offset >= 0 && ValidatedRead(state, static_cast<uint64_t>(request->m_offset), record);
}

bool Write(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    MD5ValidationState* state = record->m_validationState;
    if (state == nullptr) {
        return record->m_writeEntry != nullptr && request->m_offset >= 0 &&
               record->m_writeEntry(record->m_ioHandler, request->m_buffer,
                                    static_cast<uint64_t>(request->m_offset), request->m_count);
    }
    state->m_currentBuffer = static_cast<uint8_t*>(request->m_buffer);
    state->m_currentAmount = request->m_count;
    return request->m_offset >= 0 &&
           ValidatedWrite(state, static_cast<uint64_t>(request->m_offset), request->m_count, record);
}

bool Close(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    bool result = true;
    // The table has to be written while the state still holds the digests. A failed write is
    // reported through the result, yet the state and handlers are released all the same.
    if (MD5ValidationState* state = record->m_validationState) {
        result = WriteMD5Table(state, record);
        DestroyMD5ValidationState(state);
        record->m_validationState = nullptr;
    }
    ReleaseRecordHandlers(record);
    return result;
}

// Replaces the requested range with the one validation has to read, so offset and count may both
// change in the caller's request. Records without a state leave the answer to the layer below.
bool Span(const IOLayer* node, IORequest* request) {
    MD5ValidationState* state = request->m_record->m_validationState;
    if (state == nullptr) {
        return PassDown(node, request);
    }
    if (request->m_offset < 0) {
        return false;
    }
    auto offset = static_cast<uint64_t>(request->m_offset);
    WidenToChunks(state, &offset, &request->m_count);
    request->m_offset = static_cast<int64_t>(offset);
    return true;
}

// A record without a state is left alone, so the setter can be called for files that have no
// validation.
void SetBase(FileRecord* record, int64_t baseOffset) {
    if (record != nullptr && record->m_validationState != nullptr) {
        record->m_validationState->m_baseOffset = baseOffset;
    }
}

constinit const IOLayer kTemplate = MakeIOLayer(kLayerChunkValidation, {
                                                                           {kIOOpen, Open},
                                                                           {kIOClose, Close},
                                                                           {kIORead, Read},
                                                                           {kIOWrite, Write},
                                                                           {kIOGetPhysicalAddressSpan, Span},
                                                                       });

// The push table's place and the hook are constant-initialised atomics, so
// this may run before or after any other initialiser.
[[maybe_unused]] const bool g_registered = [] {
    RegisterChunkValidationLayer();
    return true;
}();

}  // namespace

void RegisterChunkValidationLayer() {
    RegisterArchiveLayer(ArchiveLayer::kChunkValidation, &kTemplate);
    RegisterValidationBaseSetter(SetBase);
}

}  // namespace System_Vessa
