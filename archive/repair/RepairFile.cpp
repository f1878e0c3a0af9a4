// RepairFile and MarkOffsetRemote: damaged sections of a file in streamed
// storage are marked remote, so that the next read fetches them again, and
// then read again.
#include <string>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/DescribeFileHandle.h"
#include "archive/records/SectorSizing.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "archive/repair/RepairStorage.h"
#include "archive/sectors/IOHandler.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace Korvanta::Vessa {
namespace {

// Repairs a damaged section in two stages: the bytes are marked remote in the archive's streamed
// storage, then read again from the file beneath the record's I/O handler. RepairFile drives this
// and falls back to RepairCacheFile when marking fails. It works from archive positions and also
// marks the file's digest table, while MarkOffsetRemote works from the handler's byte 0 and marks
// one range without reading it. Outcomes go to the repair log, and failures after the storage
// lookup also to the error list; RepairFile calls the report hooks as well.
constexpr int kReReadAttempts = 3;

// The file's stored bytes and their digests, marked remote.
bool MakeSectionRemote(FileRecord* record, int64_t offset, uint32_t amount) {
    // The offset counts from the file's first stored byte, so it is added to the block's position
    // in the archive and then to the window's start. With a position of 1000, an offset of 200 and
    // a window starting at 512, marking begins at 1712. A false result can also come from the
    // digest step, after the data range has already been marked.
    StorageWindow storage{};
    const ArchiveRecord* archive = record->m_archive;
    // The position is unsigned in the record; it must fit int64_t before the cast below, or the
    // signed sums would start from a wrong value.
    if (!ArchiveStorage(archive, &storage) || record->m_block.m_position > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    const auto position = static_cast<int64_t>(record->m_block.m_position);
    uint64_t start = 0;
    int64_t relative = 0;
    if (__builtin_add_overflow(position, offset, &relative) || !StorageOffset(storage, relative, &start) ||
        !Korvanta::Streaming::MakeRangeRemote(storage.m_handle, start, amount, 0)) {
        return false;
    }
    // A stored size of 0 means the file size stands in for it.
    const uint64_t size =
        record->m_block.m_storedSize != 0 ? record->m_block.m_storedSize : record->m_block.m_fileSize;
    const uint32_t chunk = System_Vessa::ArchiveRawChunkSize(archive);
    // One 16-byte digest per chunk, the last partial chunk included. For 40000 bytes in chunks of
    // 16384, (39999 / 16384) + 1 = 3 chunks, so 48 bytes. A chunk size or file size of 0 gives no
    // digests and keeps the division and the subtraction from running on zero.
    const uint64_t digests = chunk != 0 && size != 0 ? 16 * ((size - 1) / chunk + 1) : 0;
    uint64_t tableStart = 0;
    // The order matters: the size is compared with INT64_MAX before it is cast, and the digest
    // length with UINT32_MAX before it is narrowed for the call below. The table starts directly
    // after the stored bytes, at position + size.
    if (size > static_cast<uint64_t>(INT64_MAX) || digests > UINT32_MAX ||
        __builtin_add_overflow(position, static_cast<int64_t>(size), &relative) ||
        !StorageOffset(storage, relative, &tableStart)) {
        return false;
    }
    return Korvanta::Streaming::MakeRangeRemote(storage.m_handle, tableStart, static_cast<uint32_t>(digests),
                                                0);
}

}  // namespace

// Returns true once the buffer, which must hold amount bytes, has been filled by a complete
// re-read, or when the cache-file fallback succeeds. The digest is not checked here, so true means
// that the bytes were read, not that they match.
bool RepairFile(FileRecord* record, void* buffer, int64_t offset, uint32_t amount) {
    const std::string description = DescribeFileHandle(record);
    // Variadic arguments are not converted to fit the format, so the offset is widened to the
    // exact type that %lld expects.
    const long long where = offset;
    Korvanta::Log::RepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n",
                             description.c_str(), where, static_cast<int>(amount));
    ReportRepairDetected("Section_corrupted", offset, amount);
    // The null test comes first because MakeSectionRemote dereferences the record at once.
    if (record == nullptr || !MakeSectionRemote(record, offset, amount)) {
        Korvanta::Log::RepairLog("Failed to make remote the section: file = %s, offset = %lld, length = %d\n",
                                 description.c_str(), where, static_cast<int>(amount));
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - Failed to make remote the section: file = %s, offset = %lld, length = %d",
                  "RepairFile", description.c_str(), where, static_cast<int>(amount));
        // Without a markable range, reading again would not fetch anything new, so the file is
        // sought elsewhere. A null record has no file to look for and fails here.
        return record != nullptr && RepairCacheFile(record, buffer, offset, amount);
    }
    Korvanta::Log::RepairLog("Successfully made remote the section: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), where, static_cast<int>(amount));
    const std::string tag = RepairTag(RepairTagKind::kSection, record);
    System_Vessa::IOHandler* handler = record->m_ioHandler;
    for (int attempt = 0; attempt < kReReadAttempts; ++attempt) {
        bool read = false;
        // The read goes to the file under the handler, so the handler's base has to be added: base
        // 4096 and offset 512 read at 4608. Both must be non-negative because the sum is cast to
        // unsigned.
        if (handler != nullptr && handler->BaseOffset() >= 0 && offset >= 0) {
            // A temporary handle on the stack wraps the underlying record just for this read.
            HArcFile cell{handler->Underlying()};
            uint32_t got = 0;
            // A short read counts as a failure, even when the call itself succeeds.
            read = HArcFile::Read(&cell, buffer, static_cast<uint64_t>(handler->BaseOffset() + offset),
                                  amount, &got) &&
                   got == amount;
        }
        if (read) {
            Korvanta::Log::RepairLog(
                "Successfully re-read the bad section: file = %s, offset = %lld, length = %d\n",
                description.c_str(), where, static_cast<int>(amount));
            ReportRepairRepaired(tag.c_str(), offset, amount);
            return true;
        }
        // Each failed attempt leaves its own error and log line, so a complete failure leaves
        // three of each, but the failure hook is called once, after the loop.
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - Failed to re-read the bad section: file = %s, offset = %lld, length = %d",
                  "RepairFile", description.c_str(), where, static_cast<int>(amount));
        Korvanta::Log::RepairLog("Failed to re-read the bad section: file = %s, offset = %lld, length = %d\n",
                                 description.c_str(), where, static_cast<int>(amount));
    }
    ReportRepairFailed(tag.c_str(), offset, amount, "read_error");
    return false;
}

// The offset counts from the handler's byte 0, not from the block's position as in
// MakeSectionRemote. Reading the range again is left to the caller.
bool MarkOffsetRemote(FileRecord* record, int64_t offset, uint32_t amount) {
    StorageWindow storage{};
    uint64_t start = 0;
    // No streamed storage, or an offset that is negative or overflows, returns false with no log
    // line and no error entry.
    if (!HandlerStorage(record, &storage) || !StorageOffset(storage, offset, &start)) {
        return false;
    }
    const std::string description = DescribeFileHandle(record);
    if (Korvanta::Streaming::MakeRangeRemote(storage.m_handle, start, amount, 0)) {
        Korvanta::Log::RepairLog("Succeeded to mark data (file = %s, offset = %lld, length = %d) remote \n",
                                 description.c_str(), static_cast<long long>(offset),
                                 static_cast<int>(amount));
        return true;
    }
    Korvanta::Log::RepairLog("Failed to mark data (file = %s, offset = %lld, length = %d) remote \n",
                             description.c_str(), static_cast<long long>(offset), static_cast<int>(amount));
    PushError(ARCFILE_ERROR_FILE_INVALID,
              "%s -  Failed to mark data (file = %s, offset = %lld, length = %d) remote", "MarkOffsetRemote",
              description.c_str(), static_cast<long long>(offset), static_cast<int>(amount));
    return false;
}

}  // namespace Korvanta::Vessa
