// The registration point of the error-handler calls and the calls through it.
#include "archive/sectors/ErrorHandlerCalls.h"

#include <atomic>

namespace System_Vessa {
namespace {

// Forwards the errors met by the read and write paths to a registered table of functions. Each
// wrapper loads the table pointer, checks it and its own entry, and passes its arguments on
// unchanged; without a table or an entry it answers false. The table is held by pointer, not
// copied.
std::atomic<const ErrorHandlerCalls*> g_calls{nullptr};

// The acquire load pairs with the release store below, so a reader that sees the table's address
// also sees what was written into it before registration.
const ErrorHandlerCalls* Calls() {
    return g_calls.load(std::memory_order_acquire);
}

}  // namespace

// Replaces the whole table at once; calls already under way may still be using the previous one,
// so that one must stay alive.
void SetErrorHandlerCalls(const ErrorHandlerCalls* calls) {
    g_calls.store(calls, std::memory_order_release);
}

bool HandleInitSectorTableError(FileRecord* record, void* table, int64_t offset, uint32_t size) {
    // One load serves both tests and the call, so a table swapped in meanwhile cannot slip between
    // them. The wrappers below follow the same pattern.
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_initSectorTable && calls->m_initSectorTable(record, table, offset, size);
}

bool HandleReadChecksumError(FileRecord* record) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_readChecksum && calls->m_readChecksum(record);
}

bool HandleProcessSectorError(FileRecord* record, uint32_t sectorIndex) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_processSector && calls->m_processSector(record, sectorIndex);
}

// The amount travels by pointer, so the registered function can change the caller's count; with
// nothing registered it stays as it was.
bool HandleReadVSAFileError(FileRecord* record, void* buffer, int64_t position, uint32_t* amount) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_readVsaFile && calls->m_readVsaFile(record, buffer, position, amount);
}

bool HandleWriteFileError(FileRecord* record, const void* data, int64_t position) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_writeFile && calls->m_writeFile(record, data, position);
}

bool HandleMD5BlockError(FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex, uint32_t chunkSize,
                         uint32_t length, uint8_t* digestEntry) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_md5Block &&
           calls->m_md5Block(record, data, dataSize, chunkIndex, chunkSize, length, digestEntry);
}

bool HandleNonStreamableFileError(FileRecord* record, void* buffer, int64_t offset, uint32_t amount) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_nonStreamableFile && calls->m_nonStreamableFile(record, buffer, offset, amount);
}

// When nothing is registered the vector is left untouched, not emptied, so the result must be
// checked before its contents are used.
bool GetBadSectors(FileRecord* record, std::vector<uint32_t>* out) {
    const ErrorHandlerCalls* calls = Calls();
    return calls && calls->m_badSectors && calls->m_badSectors(record, out);
}

}  // namespace System_Vessa
