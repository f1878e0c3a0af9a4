// RepairCacheFile: a damaged file of a cache archive is deleted there and
// read from the archive that holds the next copy.
#include <cctype>
#include <cstring>
#include <string>

#include <atomic>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/DescribeFileHandle.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace Korvanta::Vessa {
namespace {

// Handle 0 ties the lookup to no single archive, so the file can be found in another one once the
// cached copy is gone.
int32_t OpenOverAllArchives(const char* name, HArcFile** out) {
    return ArcFileOpenFileEx(0, name, nullptr, 0, out, nullptr, -1);
}

// Initialised at compile time, so it is ready even for code that runs during static
// initialisation.
constinit const CacheFileCalls kLibraryCalls = {&ArcFileDeleteFile, &OpenOverAllArchives, &ArcFileReadFile};

// Null stands for the library's own calls; RepairCacheFile makes that substitution.
std::atomic<const CacheFileCalls*> g_calls{nullptr};

// Compares the last four characters without regard to case, so "a.WAV" matches and "wav" is too
// short. The casts are needed because tolower is undefined for negative char values.
bool IsWaveName(const char* name) {
    const size_t length = std::strlen(name);
    if (length < 4) {
        return false;
    }
    const char* tail = name + length - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'w' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'a' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'v';
}

}  // namespace

// The pointer is kept, so the table must outlive its use. Passing null brings the library calls
// back.
void RegisterCacheFileCalls(const CacheFileCalls* calls) {
    g_calls.store(calls, std::memory_order_release);
}

const CacheFileCalls* GetCacheFileCalls() {
    return g_calls.load(std::memory_order_acquire);
}

// Deletes first, then reopens by name and reads the same range. Deletion has to come first, or the
// reopen could find the damaged copy again. True means that buffer holds all amount bytes; on
// false its contents must not be relied on.
bool RepairCacheFile(FileRecord* record, void* buffer, int64_t offset, uint32_t amount) {
    // Loaded once, so one repair works with a single table even if another is registered
    // meanwhile.
    const CacheFileCalls* calls = g_calls.load(std::memory_order_acquire);
    if (calls == nullptr) {
        calls = &kLibraryCalls;
    }
    const std::string description = DescribeFileHandle(record);
    const char* name = record != nullptr && record->m_name != nullptr ? record->m_name : "";
    const ArchiveHandle archive =
        record != nullptr && record->m_archive != nullptr ? record->m_archive->m_handle : 0;
    // Without an archive handle nothing is deleted, and the repair then takes the same path as a
    // failed deletion.
    const bool deleted =
        calls->m_deleteFile != nullptr && archive != 0 && calls->m_deleteFile(archive, name, 0) != 0;
    // A WAV file is never reloaded here: the result is false even when the deletion worked, so the
    // caller's current read is not satisfied. This path writes no repair report, which is why the
    // tag is built only after it.
    if (IsWaveName(name)) {
        if (deleted) {
            Korvanta::Log::RepairLog("Deleted and skipped reloading cached WAV file %s\n",
                                     description.c_str());
        } else {
            PushError(ARCFILE_ERROR_FILE_INVALID, "%s -  Failed to delete %s", "RepairCacheFile",
                      description.c_str());
        }
        return false;
    }
    const std::string tag = RepairTag(RepairTagKind::kCacheFile, record);
    if (!deleted) {
        Korvanta::Log::RepairLog("Failed to delete %s\n", description.c_str());
        ReportRepairFailed(tag.c_str(), offset, amount, "delete_file_error");
        PushError(ARCFILE_ERROR_FILE_INVALID, "%s -  Error in deleting %s", "RepairCacheFile",
                  description.c_str());
        return false;
    }
    Korvanta::Log::RepairLog("Successfully deleted %s\n", description.c_str());
    HArcFile* file = nullptr;
    // A nonzero result with a null file also counts as a failed open, so the code below can use
    // file without another test.
    if (calls->m_openFile == nullptr || calls->m_openFile(name, &file) == 0 || file == nullptr) {
        Korvanta::Log::RepairLog("Failed to reopen %s\n", description.c_str());
        ReportRepairFailed(tag.c_str(), offset, amount, "open_file_error");
        return false;
    }
    HArcFile::Seek(file, offset, 0);
    uint32_t got = 0;
    // A short read is a failure: 4096 bytes of 8192 asked for leaves the range unrepaired.
    const bool read =
        calls->m_readFile != nullptr && calls->m_readFile(file, buffer, amount, &got) && got == amount;
    // Released before the result is looked at, so success and failure both give the file back.
    HArcFile::Release(file);
    if (!read) {
        Korvanta::Log::RepairLog("Failed to reload %s\n", description.c_str());
        ReportRepairFailed(tag.c_str(), offset, amount, "read_file_error");
        return false;
    }
    Korvanta::Log::RepairLog("Successfully reloaded %s\n", description.c_str());
    ReportRepairRepaired(tag.c_str(), offset, amount);
    return true;
}

}  // namespace Korvanta::Vessa
