// Header repairs, logged to the repair log. The range is marked remote by
// repair on demand and then read again through the same file handle.
#include "archive/header/HeaderRepair.h"

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/header/ArchiveHeader.h"
#include "archive/header/HeaderScanWindow.h"
#include "archive/header/RepairHooks.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace {

// Reacts to a damaged archive header by logging it, checking that the range is long enough and
// asking for the range to be repaired. Both handlers go through RepairArchiveRange, which needs a
// storage entry and a writable backing store. HandleVSAHeaderError stops there: its true result
// speaks for the repair call, not for the header, and the caller has to read the bytes again.
// HandleVSAHeaderV3Error re-reads them into the caller's window itself and returns true only once
// the MD5 matches.
constexpr int kAttempts = 3;
// Equal to the version 0 header size, the shortest header there is.
constexpr uint32_t kMinimumRepairLength = 32;

Korvanta::File::FileHandle* FileHandleOf(HArcFile* file) {
    return file != nullptr && file->m_record != nullptr ? file->m_record->m_fileHandle : nullptr;
}

}  // namespace

// Needs all 208 bytes of the stored image: the first 192 are hashed and compared with the 16 that
// follow.
bool IsHeaderHashValid(const uint8_t* header) {
    uint8_t digest[Korvanta::Hash::kMD5DigestSize];
    Korvanta::Hash::MD5Digest(digest, header, kHeaderHashedBytes);
    return std::memcmp(digest, header + kHeaderHashedBytes, sizeof digest) == 0;
}

bool RepairArchiveRange(HArcFile* file, int64_t offset, uint32_t length) {
    Korvanta::File::FileHandle* handle = FileHandleOf(file);
    if (Korvanta::File::GetStorageEntry(handle) != nullptr &&
        Korvanta::Streaming::IsBackingStoreWritable(handle)) {
        return RepairChunkIfRegistered(file, offset, length);
    }
    Korvanta::Log::RepairLog("Could not repair because the storage file (\"%s\") is readonly.\n",
                             DescribeFileForLog(file).c_str());
    return false;
}

bool HandleVSAHeaderError(HArcFile* file, int64_t offset, uint32_t length) {
    Korvanta::Log::RepairLog("Detected Vessa header error: file = %s, offset = %lld, length = %d\n",
                             DescribeFileForLog(file).c_str(), static_cast<long long>(offset),
                             static_cast<int>(length));
    if (length < kMinimumRepairLength) {
        return false;
    }
    return RepairArchiveRange(file, offset, length);
}

bool HandleVSAHeaderV3Error(HArcFile* file, HeaderScanWindow* window, uint64_t headerPosition) {
    const std::string description = DescribeFileForLog(file);
    // Taken once before the loop, because a failed ReadExact sets the window's length to 0 and a
    // retry would then ask for no bytes.
    const uint64_t offset = window->Start();
    const uint32_t length = window->Length();
    const long long shownOffset = static_cast<long long>(offset);
    const int shownLength = static_cast<int>(length);
    Korvanta::Log::RepairLog("Detected Vessa v3 header error: file = %s, offset = %lld, length = %d\n",
                             description.c_str(), shownOffset, shownLength);
    // The length is tested first, so a range too short for a 208-byte header starts no repair.
    if (length < kHeaderSizeVersion3 || !RepairArchiveRange(file, int64_t(offset), length)) {
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ArchiveHeader header;
        const bool read = window->ReadExact(file, offset, length);
        if (read) {
            // Bytes outside the window come out as 0, so a header cut off by the window's end is
            // completed with zeros, not stale data.
            window->Copy(headerPosition, &header, sizeof header);
            if (header.m_formatVersion < 2 || header.m_headerSize < kHeaderSizeVersion3) {
                // Uses up an attempt without the error and log line below, which cover a failed
                // read or an MD5 mismatch.
                continue;
            }
            if (IsHeaderHashValid(reinterpret_cast<const uint8_t*>(&header))) {
                Korvanta::Log::RepairLog(
                    "Successfully re-read and verify the bad vsa header: file = %s, offset = %lld, length = "
                    "%d\n",
                    description.c_str(), shownOffset, shownLength);
                return true;
            }
        }
        Korvanta::Vessa::PushError(
            ARCFILE_ERROR_FILE_INVALID,
            "%s - Failed to re-read and verify the bad vsa header: file = %s, offset = %lld, length = %d",
            "HandleVSAHeaderV3Error", description.c_str(), shownOffset, shownLength);
        Korvanta::Log::RepairLog(
            "Failed to re-read and verify the bad vsa header: file = %s, offset = %lld, length = %d\n",
            description.c_str(), shownOffset, shownLength);
    }
    // The window keeps the outcome of the last attempt: empty after a failed read, otherwise the
    // bytes re-read.
    return false;
}
