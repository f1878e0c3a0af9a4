// ArcFileOpenVessaCompressor: an unnamed write handle on a block that has no
// place yet, whose data go through the archive's compressing stack.
#include <mutex>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"

namespace {

// Block flag bits the caller's word carries as open flags.
constexpr uint32_t kOpenFlagBits = 0x1 | 0x2 | 0x4 | 0x20 | 0x400;
constexpr uint32_t kCompressorOpenFlags = 0x424;
constexpr uint32_t kCompressorReadWrite = 0x4;

}  // namespace

bool ArcFileOpenVessaCompressor(ArchiveHandle archive, uint32_t fileSize, uint32_t flags,
                                HArcFile** fileOut) {
    *fileOut = nullptr;
    ArchiveLock guard(ArchiveHandleLow(archive), ArchiveHandleHigh(archive));
    bool opened = false;
    if (ArchiveRecord* record = guard.Record(); record != nullptr) {
        BlockEntry entry{};
        entry.m_position = static_cast<uint64_t>(-1);
        entry.m_storedSize = 0;
        entry.m_fileSize = fileSize;
        entry.m_flags = flags & ~kOpenFlagBits;
        opened =
            OpenCompressorFile(record, entry, (flags & kCompressorOpenFlags) | kCompressorReadWrite, fileOut);
    }
    if (!opened) {
        *fileOut = nullptr;
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_INVALID,
                                     "ArcFileOpenVessaCompressor - ARCFILE_ERROR_FILE_INVALID");
    }
    return opened;
}
