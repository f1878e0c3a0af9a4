// The calls the read and write paths make into a file's error handler. The
// handler classes and their repairs register themselves here; until they
// do, every call answers false (nothing repaired, nothing collected), which
// is what the plain handler answers, and the caller fails as it would then.
#pragma once

#include <cstdint>
#include <vector>

struct FileRecord;

namespace System_Vessa {

// One entry per error-handler operation; each takes the record whose
// handler is asked. A null entry answers false.
struct ErrorHandlerCalls {
    bool (*m_initSectorTable)(FileRecord* record, void* table, int64_t offset, uint32_t size);
    bool (*m_readChecksum)(FileRecord* record);
    bool (*m_processSector)(FileRecord* record, uint32_t sectorIndex);
    bool (*m_readVsaFile)(FileRecord* record, void* buffer, int64_t position, uint32_t* amount);
    bool (*m_writeFile)(FileRecord* record, const void* data, int64_t position);
    bool (*m_md5Block)(FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex, uint32_t chunkSize,
                       uint32_t length, uint8_t* digestEntry);
    bool (*m_nonStreamableFile)(FileRecord* record, void* buffer, int64_t offset, uint32_t amount);
    bool (*m_badSectors)(FileRecord* record, std::vector<uint32_t>* out);
};

// The table must outlive every caller; null restores the answers above.
void SetErrorHandlerCalls(const ErrorHandlerCalls* calls);

bool HandleInitSectorTableError(FileRecord* record, void* table, int64_t offset, uint32_t size);
bool HandleReadChecksumError(FileRecord* record);
bool HandleProcessSectorError(FileRecord* record, uint32_t sectorIndex);
bool HandleReadVSAFileError(FileRecord* record, void* buffer, int64_t position, uint32_t* amount);
bool HandleWriteFileError(FileRecord* record, const void* data, int64_t position);
bool HandleMD5BlockError(FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex, uint32_t chunkSize,
                         uint32_t length, uint8_t* digestEntry);
bool HandleNonStreamableFileError(FileRecord* record, void* buffer, int64_t offset, uint32_t amount);
bool GetBadSectors(FileRecord* record, std::vector<uint32_t>* out);

}  // namespace System_Vessa
