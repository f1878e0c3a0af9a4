// The handlers of stored files, whose bytes lie one to one at the file's
// data position in the archive's own file: read only, sequential
// read/write, and whole-file in-place rewrite.
#pragma once

#include <cstdint>

#include "archive/records/IOHandlerClasses.h"
#include "archive/sectors/IOHandler.h"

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

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override;
    void SetFileSize(uint64_t plannedSize) override { m_plannedSize = int64_t(plannedSize); }

    uint32_t BytesWritten() const { return m_bytesWritten; }
    int64_t PlannedSize() const { return m_plannedSize; }

protected:
    uint32_t m_bytesWritten = 0;
    int64_t m_plannedSize = 0;
};

class VessaInPlaceReadWriteHandler : public VessaReadWriteHandler {
public:
    explicit VessaInPlaceReadWriteHandler(const IOHandlerPlacement& placement);

    bool WriteData(const void* buffer, uint64_t offset, uint32_t amount) override;
    bool CommitFileSize() override { return true; }
};

}  // namespace System_Vessa
