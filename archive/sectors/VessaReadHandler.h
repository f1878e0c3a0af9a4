// The handlers of stored files, whose bytes lie one to one at the file's
// data position in the archive's own file: read only, sequential
// read/write, and whole-file in-place rewrite.
#pragma once

#include <cstdint>

#include "archive/records/IOHandlerClasses.h"
#include "archive/sectors/IOHandler.h"
#include "archive/write/FileSpace.h"

namespace System_Vessa {

class VessaReadHandler : public IOHandler {
public:
    // Over the placement's underlying record (the archive's own file) at
    // its base offset (the owner's data position).
    explicit VessaReadHandler(const IOHandlerPlacement& placement);

    // A failed read is handed to the error handler unless the archive's
    // file is streamed (the chunk-validation layer repairs streamed data).
    bool ReadData(void* buffer, uint64_t offset, uint32_t* amount) override;
    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    // By the stored size.
    uint32_t ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset) override;
    // Reads exactly amount bytes at base + offset.
    virtual bool PerformRead(void* buffer, uint64_t offset, uint32_t amount);
};

class VessaReadWriteHandler : public VessaReadHandler {
public:
    explicit VessaReadWriteHandler(const IOHandlerPlacement& placement);
    ~VessaReadWriteHandler() override;

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override;
    void SetFileSize(uint64_t plannedSize) override { m_plannedSize = int64_t(plannedSize); }
    // The promise ArcFileCreateFile made; taken up by the file's allocation.
    void HoldReservation(ArchiveRecord* archive, uint64_t size) { m_reservation.Hold(archive, size); }

    uint32_t BytesWritten() const { return m_bytesWritten; }
    int64_t PlannedSize() const { return m_plannedSize; }

protected:
    // The first write of a file without a place: space from the archive.
    bool PlaceFile(uint64_t size, bool reuse);
    void Complete();

    uint32_t m_bytesWritten = 0;
    int64_t m_plannedSize = 0;
    uint64_t m_allocated = 0;
    PendingReservation m_reservation;  // held while a new file has no place
};

class VessaInPlaceReadWriteHandler : public VessaReadWriteHandler {
public:
    explicit VessaInPlaceReadWriteHandler(const IOHandlerPlacement& placement);

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override;
};

}  // namespace System_Vessa
