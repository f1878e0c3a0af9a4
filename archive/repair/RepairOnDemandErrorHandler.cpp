// The repair-on-demand error handler: sector tables and raw chunks of files
// in streamed storage are marked remote and read again; files outside it are
// taken from an older archive.
#include <string>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/DescribeFileHandle.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "archive/repair/RepairStorage.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/log/Log.h"

namespace Korvanta::Vessa {
namespace {

// Turns damage found by the read paths into repairs. A sector table goes to RepairFile once the
// archive's storage proves writable; an MD5 block is handled here, first the data chunk and then
// its digest, each marked remote and read back through the record's read entry by
// ReadThroughEntry, which accepts only full reads. Files that cannot be streamed go to
// RepairCacheFile. The stand-alone handler repairs nothing and only gathers sector indexes. A
// static initialiser registers both classes with the size, alignment and constructor needed to
// build them in storage supplied by others.
bool ReadThroughEntry(FileRecord* record, void* buffer, int64_t offset, uint32_t length) {
    // The entry receives the amount by pointer and may change it, so a copy is passed and compared
    // with the length afterwards.
    uint32_t amount = length;
    return record->m_readEntry != nullptr && offset >= 0 &&
           record->m_readEntry(record->m_ioHandler, buffer, static_cast<uint64_t>(offset), &amount) &&
           amount == length;
}

}  // namespace

// Checks that the archive lies in writable streamed storage, then leaves marking, re-reading and
// any fallback to RepairFile. A file outside streamed storage fails here without reaching the
// cache-file fallback.
bool VsaRepairOnDemandErrorHandler::HandleInitSectorTableError(FileRecord* record, void* table,
                                                               int64_t offset, uint32_t size) {
    const std::string description = DescribeFileHandle(record);
    Korvanta::Log::RepairLog("Detected VSA sector table error: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), static_cast<long long>(offset), static_cast<int>(size));
    StorageWindow storage{};
    if (record == nullptr || record->m_archive == nullptr || !ArchiveStorage(record->m_archive, &storage)) {
        return false;
    }
    // A read-only store is turned away before anything is marked.
    if (!Korvanta::Streaming::IsBackingStoreWritable(storage.m_handle)) {
        Korvanta::Log::RepairLog("Could not repair because the storage file (\"%s\") is readonly.\n",
                                 description.c_str());
        return false;
    }
    return RepairFile(record, table, offset, size);
}

// On success both data and digestEntry have been refilled from storage, so the caller's buffers
// must hold length and 16 bytes. No digest is computed here: true says that both were read again,
// not that they agree. Any failing step returns false at once and leaves the later steps undone.
bool VsaRepairOnDemandErrorHandler::HandleMD5BlockError(FileRecord* record, void* data, int64_t dataSize,
                                                        uint32_t chunkIndex, uint32_t chunkSize,
                                                        uint32_t length, uint8_t* digestEntry) {
    const std::string description = DescribeFileHandle(record);
    Korvanta::Log::RepairLog("Detected corruption in %s for MD5 block #%d, amount = %d\n",
                             description.c_str(), static_cast<int>(chunkIndex), static_cast<int>(length));
    // The position given to the hook here is the block index; the reports of failed re-reads below
    // pass byte offsets instead.
    ReportRepairDetected("MD5block_corrupted", chunkIndex, length);
    StorageWindow storage{};
    // The window is taken through the handler because the offsets below count from the handler's
    // byte 0, as MarkOffsetRemote expects.
    if (!HandlerStorage(record, &storage) || !Korvanta::Streaming::IsBackingStoreWritable(storage.m_handle)) {
        return false;
    }
    const std::string tag = RepairTag(RepairTagKind::kMD5Block, record);
    // The index is widened before the multiplication, since a 32-bit product would wrap: block
    // 65536 with chunks of 65536 bytes would come out as 0 instead of 4294967296.
    const int64_t chunkOffset = static_cast<int64_t>(chunkIndex) * chunkSize;
    if (!MarkOffsetRemote(record, chunkOffset, length)) {
        Korvanta::Log::RepairLog(
            "MarkOffsetRemote failed to mark the data as remote (file = %s, block #%d, amount = %d)\n",
            description.c_str(), static_cast<int>(chunkIndex), static_cast<int>(length));
        ReportRepairFailed(tag.c_str(), chunkIndex, length, "make_remote_error");
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - MarkOffsetRemote error (file = %s, block #%d, amount = %d)", "HandleMD5BlockError",
                  description.c_str(), static_cast<int>(chunkIndex), static_cast<int>(length));
        return false;
    }
    // Marking has to come first, so that this read fetches the chunk again instead of returning
    // the damaged bytes.
    if (!ReadThroughEntry(record, data, chunkOffset, length)) {
        Korvanta::Log::RepairLog("Failed to re-read data (file = %s, offset = %lld, length = %u)\n",
                                 description.c_str(), static_cast<long long>(chunkOffset), length);
        ReportRepairFailed(tag.c_str(), chunkOffset, length, "read_data_error");
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                  "HandleMD5BlockError", description.c_str(), static_cast<long long>(chunkOffset), length);
        return false;
    }
    Korvanta::Log::RepairLog("Succeeded to re-read data (file = %s, offset = %lld, length = %u)\n",
                             description.c_str(), static_cast<long long>(chunkOffset), length);
    ReportRepairRepaired(tag.c_str(), chunkIndex, length);

    // The digests follow the data as a table of 16-byte entries in chunk order. With a dataSize of
    // 100000, the entry of chunk 3 is at 100000 + 3 * 16 = 100048.
    const int64_t digestOffset = dataSize + static_cast<int64_t>(chunkIndex) * 16;
    // The digest is replaced too, since a damaged digest would make even a good chunk fail its
    // check. A failure from here on returns false although the chunk has already been reported as
    // repaired and data holds its new bytes.
    if (!MarkOffsetRemote(record, digestOffset, 16)) {
        Korvanta::Log::RepairLog(
            "MarkOffsetRemote failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)\n",
            description.c_str(), static_cast<int>(chunkIndex), 16);
        ReportRepairFailed(tag.c_str(), chunkIndex, 16, "make_remote_error");
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - Failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)",
                  "HandleMD5BlockError", description.c_str(), static_cast<int>(chunkIndex), 16);
        return false;
    }
    if (!ReadThroughEntry(record, digestEntry, digestOffset, 16)) {
        Korvanta::Log::RepairLog("Failed to re-read MD5 (file = %s, offset = %lld, length = %ud)\n",
                                 description.c_str(), static_cast<long long>(digestOffset), 16u);
        ReportRepairFailed(tag.c_str(), digestOffset, 16, "read_md5_error");
        PushError(ARCFILE_ERROR_FILE_INVALID,
                  "%s - Failed to re-read MD5 (file = %s, offset = %lld, length = %u)", "HandleMD5BlockError",
                  description.c_str(), static_cast<long long>(digestOffset), 16u);
        return false;
    }
    Korvanta::Log::RepairLog("Succeeded to re-read MD5 (file = %s, offset = %lld, length = %u)\n",
                             description.c_str(), static_cast<long long>(digestOffset), 16u);
    ReportRepairRepaired("MD5block_repaired", chunkIndex, 16);
    return true;
}

// Needs no storage window: nothing is marked remote on this path, and the result is that of
// RepairCacheFile.
bool VsaRepairOnDemandErrorHandler::HandleNonStreamableFileError(FileRecord* record, void* buffer,
                                                                 int64_t offset, uint32_t amount) {
    return RepairCacheFile(record, buffer, offset, amount);
}

// Indexes are kept in order of arrival, and one reported twice is stored twice. True means that
// the index was recorded, not that the sector was repaired; running out of memory gives false
// instead of an exception.
bool VsaStandaloneRepairErrorHandler::HandleProcessSectorError(uint32_t sectorIndex) {
    try {
        m_badSectors.push_back(sectorIndex);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Replaces whatever the caller's vector held with a copy. The handler keeps its own list, so a
// later call returns the same indexes and those added since.
bool VsaStandaloneRepairErrorHandler::GetBadSectors(std::vector<uint32_t>* sectors) {
    if (sectors == nullptr) {
        return false;
    }
    *sectors = m_badSectors;
    return true;
}

namespace {

// Builds a handler in memory the caller provides, which must have at least the size and alignment
// listed beside this function in the class's table. Nothing is allocated for the object itself, so
// it must be ended by a destructor call and not by delete.
template <typename Handler>
VsaErrorHandler* Construct(void* storage) {
    return new (storage) Handler();
}

// Constant initialisation means the table is complete before any dynamic initialiser runs,
// including the one below that hands out its address.
constinit const ErrorHandlerClass kRepairOnDemandClass = {sizeof(VsaRepairOnDemandErrorHandler),
                                                          alignof(VsaRepairOnDemandErrorHandler),
                                                          &Construct<VsaRepairOnDemandErrorHandler>};
constinit const ErrorHandlerClass kStandaloneClass = {sizeof(VsaStandaloneRepairErrorHandler),
                                                      alignof(VsaStandaloneRepairErrorHandler),
                                                      &Construct<VsaStandaloneRepairErrorHandler>};

// The classes' places are constant-initialised atomics, so this may run
// before or after any other initialiser.
[[maybe_unused]] const bool g_registered = [] {
    RegisterRepairErrorHandlers();
    return true;
}();

}  // namespace

// Only addresses are passed on; both tables have static storage duration, so the pointers stay
// valid after this returns. A repeated call passes the same two.
void RegisterRepairErrorHandlers() {
    RegisterErrorHandlerClass(ErrorHandlerKind::kRepairOnDemand, &kRepairOnDemandClass);
    RegisterErrorHandlerClass(ErrorHandlerKind::kStandaloneRepair, &kStandaloneClass);
}

}  // namespace Korvanta::Vessa
