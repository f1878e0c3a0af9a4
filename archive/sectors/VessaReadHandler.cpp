// Reading stored files: one read at the data position, and the hand-over of
// a failed read to the file's error handler.
#include "archive/sectors/VessaReadHandler.h"

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/VsaErrorHandler.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {

// Reads files whose stored bytes are the file's bytes, so a request becomes one transfer at the
// base offset with no decoding. ReadData goes through the virtual PerformRead; if that fails, the
// error is pushed and, for an archive that is not streamed, the owner's error handler may still
// supply the range.
VessaReadHandler::VessaReadHandler(const IOHandlerPlacement& placement)
    : IOHandler(placement.m_owner, placement.m_underlying, placement.m_baseOffset) {}

bool VessaReadHandler::PerformRead(void* buffer, uint64_t offset, uint32_t amount) {
    return ReadUnderlying(buffer, offset, amount);
}

bool VessaReadHandler::ReadData(void* buffer, uint64_t offset, uint32_t* amount) {
    if (PerformRead(buffer, offset, *amount)) {
        return true;
    }
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - PerformRead error %lld %d", "ReadData",
                               static_cast<long long>(offset), static_cast<int>(*amount));
    const ArchiveRecord* archive = Archive();
    if (!archive || IsArchiveFileStreamed(archive)) {
        return false;
    }
    Korvanta::Vessa::VsaErrorHandler* errors = m_owner->m_errorHandler;
    // Without an error handler the read fails; with one, its answer becomes the result.
    return errors &&
           errors->HandleNonStreamableFileError(m_owner, buffer, static_cast<int64_t>(offset), *amount);
}

bool VessaReadHandler::WriteData(const void* /*buffer*/, uint64_t /*offset*/, uint32_t /*amount*/) {
    // Refuses every write; the writing handlers override this.
    return false;
}

uint32_t VessaReadHandler::ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset) {
    const uint64_t limit = record ? record->m_block.m_storedSize : 0;
    if (offset >= limit) {
        return 0;
    }
    // For a stored size of 1000, 200 bytes at 900 become 100. The cast loses nothing, as the
    // difference is below amount.
    return limit - offset < amount ? uint32_t(limit - offset) : amount;
}

}  // namespace System_Vessa
