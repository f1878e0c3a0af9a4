// RepairChunk and HandleLoadAndVerify: regions of an archive's own file (its
// tables) that fail their MD5 are marked remote and read again until they
// match. Both join the header scan and the table readers through their hooks.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/header/RepairHooks.h"
#include "archive/repair/RepairOnDemand.h"
#include "archive/repair/RepairReports.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace Korvanta::Vessa {
namespace {

// Repairs regions of an archive's own file that failed their check. HandleLoadAndVerify requires
// writable streamed storage, has RepairChunk mark the region remote once, then reads it up to
// three times until its MD5 matches the expected one. RepairChunk can also be called alone through
// its hook, and then only marks. The hooks for both are registered by a static initialiser.
constexpr int kReReadAttempts = 3;

// Null stands for a missing handle or record as well as for a file without a storage entry. A
// non-null result therefore proves that the handle and its record exist.
Korvanta::File::FileHandle* StreamedHandleOf(HArcFile* handle) {
    if (handle == nullptr || handle->m_record == nullptr ||
        Korvanta::File::GetStorageEntry(handle->m_record->m_fileHandle) == nullptr) {
        return nullptr;
    }
    return handle->m_record->m_fileHandle;
}

// Reads exactly 16 bytes. Each snprintf writes two digits and a terminator, which the next pair
// overwrites; the last terminator lands in text[32], hence 33 characters.
std::string Hex(const uint8_t* digest) {
    char text[33];
    for (size_t i = 0; i < 16; ++i) {
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    return text;
}

// The handle is normally the archive's own file, which belongs to no archive
// record: its path is the archive's name then.
std::string SectionTag(HArcFile* handle) {
    const FileRecord* record = handle != nullptr ? handle->m_record : nullptr;
    if (record == nullptr) {
        return RepairTag(RepairTagKind::kSection, "", "");
    }
    if (record->m_archive != nullptr) {
        return RepairTag(RepairTagKind::kSection, record);
    }
    // With no archive record, the same path fills both the archive and the file part of the tag.
    return RepairTag(RepairTagKind::kSection, record->m_name, record->m_name);
}

[[maybe_unused]] const bool g_registered = [] {
    RegisterRepairChunk(&RepairChunk);
    RegisterLoadAndVerify(&HandleLoadAndVerify);
    return true;
}();

}  // namespace

// Marks the region and reads nothing: success, reported as repaired, means that a later read will
// fetch the bytes again. The offset counts from the handle's byte 0.
bool RepairChunk(HArcFile* handle, int64_t offset, uint32_t length) {
    const std::string description = DescribeFileForLog(handle);
    const long long where = offset;
    Korvanta::Log::RepairLog("Detected bad section: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), where, static_cast<int>(length));
    ReportRepairDetected("Section_corrupted", offset, length);
    Korvanta::File::FileHandle* file = StreamedHandleOf(handle);
    // Reading through the handle is allowed here because StreamedHandleOf has already checked it
    // and its record.
    const int64_t base = file != nullptr ? handle->m_record->m_baseOffset : 0;
    uint64_t start = 0;
    // The sign tests must precede the casts, and the overflow test the marking. A base of 2048 and
    // an offset of 512 mark from 2560.
    const bool marked =
        file != nullptr && offset >= 0 && base >= 0 &&
        !__builtin_add_overflow(static_cast<uint64_t>(base), static_cast<uint64_t>(offset), &start) &&
        Korvanta::Streaming::MakeRangeRemote(file, start, length, 0);
    const std::string tag = SectionTag(handle);
    if (marked) {
        Korvanta::Log::RepairLog("Repaired bad section: file = %s, offset = %lld, length = %d\n",
                                 description.c_str(), where, static_cast<int>(length));
        ReportRepairRepaired(tag.c_str(), offset, length);
        return true;
    }
    Korvanta::Log::RepairLog("Failed to repair bad section: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), where, static_cast<int>(length));
    ReportRepairFailed(tag.c_str(), offset, length, "make_remote_error");
    PushError(ARCFILE_ERROR_FILE_INVALID,
              "%s - Failed to repair bad section: file = %s, offset = %lld, length = %d", "RepairChunk",
              description.c_str(), where, static_cast<int>(length));
    return false;
}

// The buffer must hold length bytes and expectedMD5 must point to 16. True means that the buffer
// holds bytes matching that digest; after a false result it may hold bytes from a failed attempt
// and must not be used as the table.
bool HandleLoadAndVerify(HArcFile* handle, void* buffer, int64_t offset, uint32_t length,
                         const uint8_t* expectedMD5) {
    const std::string description = DescribeFileForLog(handle);
    const long long where = offset;
    Korvanta::Log::RepairLog("Detected Vessa B/H table error: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), where, static_cast<int>(length));
    Korvanta::File::FileHandle* file = StreamedHandleOf(handle);
    // A file that is not streamed ends here too, with the same message as a read-only one.
    if (file == nullptr || !Korvanta::Streaming::IsBackingStoreWritable(file)) {
        Korvanta::Log::RepairLog("Could not repair because the storage file (\"%s\") is readonly.\n",
                                 description.c_str());
        return false;
    }
    // RepairChunk makes the only hook reports on this path, and does so before the digest is
    // checked; a later mismatch shows in the log and the error list.
    if (offset < 0 || !RepairChunk(handle, offset, length)) {
        return false;
    }
    for (int attempt = 0; attempt < kReReadAttempts; ++attempt) {
        uint32_t got = 0;
        // The plain offset is passed, without the base that RepairChunk adds, because this read
        // goes through the handle and not to the storage. A short read is not hashed.
        if (HArcFile::Read(handle, buffer, static_cast<uint64_t>(offset), length, &got) && got == length) {
            uint8_t digest[Korvanta::Hash::kMD5DigestSize];
            Korvanta::Hash::MD5Digest(digest, buffer, length);
            // digest is an array, so sizeof covers the whole digest and not a pointer.
            if (std::memcmp(digest, expectedMD5, sizeof digest) == 0) {
                Korvanta::Log::RepairLog(
                    "Successfully re-read and verify the bad section: file = %s, offset = %lld, length = "
                    "%d\n",
                    description.c_str(), where, static_cast<int>(length));
                return true;
            }
            // A mismatch does not end the loop; both digests are recorded and the region is read
            // again while attempts remain.
            PushError(ARCFILE_ERROR_FILE_INVALID, "%s - fail md5 verification %s %s", "HandleLoadAndVerify",
                      Hex(expectedMD5).c_str(), Hex(digest).c_str());
        }
        Korvanta::Log::RepairLog(
            "Failed to re-read and verify the bad section: file = %s, offset = %lld, length = %d\n",
            description.c_str(), where, static_cast<int>(length));
    }
    return false;
}

}  // namespace Korvanta::Vessa
