// The write side of the read/write handlers. The archive writer (file
// space, block entries, table write-back) brings these paths; until it is
// built in, every write fails without touching the archive, and committing
// a handle that wrote nothing succeeds with nothing to do.
#include "archive/sectors/SectorReadWriteHandler.h"
#include "archive/sectors/VessaReadHandler.h"

namespace System_Vessa {

bool VessaReadWriteHandler::WriteData(const void* /*buffer*/, uint64_t /*offset*/, uint32_t /*amount*/) {
    return false;
}

bool VessaReadWriteHandler::CommitFileSize() {
    return m_bytesWritten == 0;
}

bool VessaInPlaceReadWriteHandler::WriteData(const void* /*buffer*/, uint64_t /*offset*/,
                                             uint32_t /*amount*/) {
    return false;
}

SectorReadWriteHandler::SectorReadWriteHandler(const IOHandlerPlacement& placement)
    : SectorReadHandler(placement) {
    if (placement.m_passes && placement.m_passCount > 0) {
        m_passes.assign(placement.m_passes, placement.m_passes + placement.m_passCount);
    } else {
        m_passes = {{System_ArcComp::kTypeZlib, 0}};
    }
}

// Space is reserved only by a sector write, which the writer brings along
// with the commit that gives it back.
SectorReadWriteHandler::~SectorReadWriteHandler() = default;

bool SectorReadWriteHandler::WriteData(const void* /*buffer*/, uint64_t /*offset*/, uint32_t /*amount*/) {
    return false;
}

bool SectorReadWriteHandler::CommitFileSize() {
    return m_bytesWritten == 0;
}

bool SectorReadWriteHandler::PrepareWrite() {
    return m_bytesWritten == 0;
}

bool SectorReadWriteHandler::WriteChecksumTable() {
    return false;
}

bool SectorReadWriteHandler::FinishWrite() {
    return false;
}

bool SectorReadWriteHandler::WriteRaw(const void* /*buffer*/, uint64_t /*offset*/, uint32_t /*amount*/) {
    return false;
}

bool SectorReadWriteHandler::CompressAndWriteSector(const uint8_t* /*data*/, uint32_t /*firstSector*/,
                                                    uint32_t /*sectorCount*/) {
    return false;
}

SectorInPlaceReadWriteHandler::SectorInPlaceReadWriteHandler(const IOHandlerPlacement& placement)
    : SectorReadWriteHandler(placement) {}

bool SectorInPlaceReadWriteHandler::WriteData(const void* /*buffer*/, uint64_t /*offset*/,
                                              uint32_t /*amount*/) {
    return false;
}

bool SectorInPlaceReadWriteHandler::WriteChecksumTable() {
    return false;
}

bool SectorInPlaceReadWriteHandler::FinishWrite() {
    return false;
}

bool SectorInPlaceReadWriteHandler::CompressAndWriteSector(const uint8_t* /*data*/, uint32_t /*firstSector*/,
                                                           uint32_t /*sectorCount*/) {
    return false;
}

}  // namespace System_Vessa
