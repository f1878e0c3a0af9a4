// Repair on demand: the error handlers that repair what the read paths find
// damaged (by marking the bad bytes remote in streamed storage and reading
// them again, or by taking a cached file from an older archive), the
// stand-alone handler that collects bad sectors, and the repairs of table
// regions of an archive's own file.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/handles/ArchiveHandle.h"
#include "archive/records/VsaErrorHandler.h"

struct FileRecord;
struct HArcFile;

namespace Korvanta::Vessa {

class VsaRepairOnDemandErrorHandler : public VsaErrorHandler {
public:
    bool HandleInitSectorTableError(FileRecord* record, void* table, int64_t offset, uint32_t size) override;
    bool HandleMD5BlockError(FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex,
                             uint32_t chunkSize, uint32_t length, uint8_t* digestEntry) override;
    bool HandleNonStreamableFileError(FileRecord* record, void* buffer, int64_t offset,
                                      uint32_t amount) override;
};

class VsaStandaloneRepairErrorHandler : public VsaErrorHandler {
public:
    bool HandleProcessSectorError(uint32_t sectorIndex) override;
    bool GetBadSectors(std::vector<uint32_t>* sectors) override;

private:
    std::vector<uint32_t> m_badSectors;
};

// Puts both classes into their places; runs among the static initialisers.
void RegisterRepairErrorHandlers();

bool RepairFile(FileRecord* record, void* buffer, int64_t offset, uint32_t amount);
bool RepairCacheFile(FileRecord* record, void* buffer, int64_t offset, uint32_t amount);
bool RepairChunk(HArcFile* handle, int64_t offset, uint32_t length);
bool HandleLoadAndVerify(HArcFile* handle, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expectedMD5);
bool MarkOffsetRemote(FileRecord* record, int64_t offset, uint32_t amount);

// The public file calls a cache-file repair makes: the library's own
// (ArcFileDeleteFile, ArcFileOpenFileEx over all open archives,
// ArcFileReadFile) unless a test puts others in their place.
struct CacheFileCalls {
    // ArcFileDeleteFile: 0 failure, 1 removed from an archive, 2 disk file deleted.
    int32_t (*m_deleteFile)(ArchiveHandle archive, const char* name, uint32_t lookupFlags);
    // ArcFileOpenFileEx over all open archives with no MD5 and flags 0:
    // 0 failure, else a new handle in *out.
    int32_t (*m_openFile)(const char* name, HArcFile** out);
    // ArcFileReadFile at the handle's position.
    bool (*m_readFile)(HArcFile* handle, void* buffer, uint32_t amount, uint32_t* bytesRead);
};
// The calls must outlive every repair; null restores the library's.
void RegisterCacheFileCalls(const CacheFileCalls* calls);
// The calls registered; null while the library's own are in use.
const CacheFileCalls* GetCacheFileCalls();

}  // namespace Korvanta::Vessa
