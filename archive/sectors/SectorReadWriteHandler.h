// The sector handlers that also write: files written sector by sector in
// order, each sector compressed on its own, and whole files rewritten in
// place within their old stored bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/compression/CompressionTypes.h"
#include "archive/sectors/SectorReadHandler.h"
#include "archive/write/FileSpace.h"

namespace System_Vessa {

class SectorReadWriteHandler : public SectorReadHandler {
public:
    explicit SectorReadWriteHandler(const IOHandlerPlacement& placement);
    ~SectorReadWriteHandler() override;

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override;
    bool PrepareWrite() override;
    // The promise ArcFileCreateFile made for this file, given back when the
    // file completes or the handler goes.
    void HoldReservation(ArchiveRecord* archive, uint64_t size) { m_reservation.Hold(archive, size); }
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
    // The first write fixes the sector count and the table's first entry.
    void StartWrite();
    // The length of sector index of the file as it now stands.
    uint32_t WriteSectorLength(uint32_t index) const;
    // The file's place at the data end, allocated for the most its stored
    // bytes can take, so that no other writer can take the same bytes.
    bool PlaceFile();
    // Compresses the sectors into out and enters their offsets in the table.
    bool CompressSectors(const uint8_t* data, uint32_t firstSector, uint32_t sectorCount,
                         std::vector<uint8_t>* out);
    // The checksum table as stored; empty when the file has none.
    bool CompressChecksumTable(std::vector<uint8_t>* out) const;
    void Complete();

    uint32_t m_bytesWritten = 0;
    int64_t m_plannedSize = 0;
    std::vector<CompressionPass> m_passes;
    uint8_t m_spaceReserved = 0;
    uint8_t m_started = 0;
    uint32_t m_nextSector = 0;           // sectors written so far
    std::vector<uint8_t> m_pending;      // the bytes of a sector not yet complete
    std::vector<uint32_t> m_sectorSums;  // Adler-32 of each written unit, 0 for none
    uint8_t m_anySum = 0;
    uint64_t m_allocated = 0;  // the bytes placed at the data end
    // A new file (no place when opened) holds a reservation made when it
    // was created; it is given back exactly once.
    PendingReservation m_reservation;
};

class SectorInPlaceReadWriteHandler : public SectorReadWriteHandler {
public:
    explicit SectorInPlaceReadWriteHandler(const IOHandlerPlacement& placement);

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool WriteChecksumTable() override;
    bool FinishWrite() override;
    bool CompressAndWriteSector(const uint8_t* data, uint32_t firstSector, uint32_t sectorCount) override;

private:
    // Whether the units up to sector end and a checksum table of length
    // bytes fit the old stored bytes.
    bool UnitsFit(uint32_t end) const;
    bool ChecksumTableFits(size_t length) const;
};

}  // namespace System_Vessa
