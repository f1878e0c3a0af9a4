// The sector handlers that also write: files written sector by sector in
// order, each sector compressed on its own, and whole files rewritten in
// place within their old stored bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/compression/CompressionTypes.h"
#include "archive/sectors/SectorReadHandler.h"

namespace System_Vessa {

class SectorReadWriteHandler : public SectorReadHandler {
public:
    explicit SectorReadWriteHandler(const IOHandlerPlacement& placement);
    ~SectorReadWriteHandler() override;

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override;
    bool PrepareWrite() override;
    void SetFileSize(uint64_t plannedSize) override { m_plannedSize = int64_t(plannedSize); }

    virtual bool WriteChecksumTable();
    virtual bool FinishWrite();
    virtual bool WriteRaw(const void* buffer, uint64_t offset, uint32_t amount);
    virtual bool CompressAndWriteSector(const uint8_t* data, uint32_t firstSector, uint32_t sectorCount);

    // The archive's compression passes, copied from the placement; an empty
    // list writes zlib.
    const std::vector<CompressionPass>& CompressionPasses() const { return m_passes; }
    uint32_t BytesWritten() const { return m_bytesWritten; }
    int64_t PlannedSize() const { return m_plannedSize; }

protected:
    uint32_t m_bytesWritten = 0;
    int64_t m_plannedSize = 0;
    std::vector<CompressionPass> m_passes;
    uint8_t m_spaceReserved = 0;
};

class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
public:
    explicit SectorInPlaceReadWriteHandler(const IOHandlerPlacement& placement);

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool WriteChecksumTable() override;
    bool FinishWrite() override;
    bool CompressAndWriteSector(const uint8_t* data, uint32_t firstSector, uint32_t sectorCount) override;
};

}  // namespace System_Vessa
