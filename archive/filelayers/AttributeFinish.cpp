// The attribute layer's finish routines: storing the digests into the
// file's block entry, and the signature check with its mismatch report.
#include <cstring>
#include <mutex>

#include "archive/filelayers/AttributeLayer.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace System_Vessa {
namespace {

constexpr int32_t kUserDataBlockIndex = -2;
// A chain of patch bases longer than this is taken as broken (a loop).
constexpr int kMaxPatchChain = 64;
constexpr size_t kMismatchReportSize = 4096;

// The whole entry goes back into the archive's block table, except for the
// user data block, which has none.
void StoreEntry(FileRecord* record) {
    ArchiveRecord* archive = record->m_archive;
    if (archive == nullptr || record->m_blockIndex == kUserDataBlockIndex || record->m_blockIndex < 0) {
        return;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    StoreBlockEntry(archive, static_cast<uint32_t>(record->m_blockIndex), record->m_block);
}

void ClearSignatureFlag(FileRecord* record) {
    ArchiveRecord* archive = record->m_archive;
    if (archive == nullptr || record->m_blockIndex < 0) {
        return;
    }
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    SetSignatureFlag(archive, static_cast<uint32_t>(record->m_blockIndex), false);
}

// The display name of the archive the file was found in, or its archive's
// name, or "<<Direct File>>" for a file outside any archive; then "\n".
void AppendArchiveLine(const FileRecord* record, char* buffer, size_t size) {
    char name[kArchiveNameSize] = {};
    if (record->m_foundInArchive != 0) {
        GetArchiveDisplayName(record->m_foundInArchive, name, sizeof name);
    } else if (record->m_archive != nullptr) {
        Korvanta::String::Copy(name, record->m_archive->m_name, sizeof name);
    } else {
        Korvanta::String::Copy(name, "<<Direct File>>", sizeof name);
    }
    Korvanta::String::Append(buffer, name, size);
    Korvanta::String::Append(buffer, "\n", size);
}

}  // namespace

bool StoreCRC32(AttributeState* state, FileRecord* record) {
    record->m_block.m_crc32 = state->m_crc32;
    StoreEntry(record);
    return true;
}

bool StoreMD5(AttributeState* state, FileRecord* record) {
    Korvanta::Hash::MD5Final(&state->m_md5, record->m_block.m_md5);
    StoreEntry(record);
    return true;
}

bool StoreCRC32AndMD5(AttributeState* state, FileRecord* record) {
    record->m_block.m_crc32 = state->m_crc32;
    Korvanta::Hash::MD5Final(&state->m_md5, record->m_block.m_md5);
    StoreEntry(record);
    return true;
}

bool StoreCompleteEntry(AttributeState* state, FileRecord* record) {
    record->m_block.m_crc32 = state->m_crc32;
    Korvanta::Hash::MD5Final(&state->m_md5, record->m_block.m_md5);
    record->m_block.m_storedSize = record->m_block.m_fileSize;
    record->m_block.m_flags |= kBlockExists;
    StoreEntry(record);
    return true;
}

void BuildMismatchReport(const FileRecord* record, const AttributeState* state, const uint8_t md5[16],
                         char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    char line[64];
    for (size_t i = 0; i < 16; ++i) {
        Korvanta::String::SNPrintf(line, sizeof line, "%02X", md5[i]);
        Korvanta::String::Append(buffer, line, size);
    }
    Korvanta::String::SNPrintf(line, sizeof line, " %lld %d\n", static_cast<long long>(state->m_fileSize),
                               Korvanta::Streaming::IsStreamingInitialized() ? 1 : 0);
    Korvanta::String::Append(buffer, line, size);
    AppendArchiveLine(record, buffer, size);
    const FileRecord* link = record;
    for (int depth = 0; depth < kMaxPatchChain; ++depth) {
        const FileRecord* base = nullptr;
        if (!FindPatchBase(link, &base)) {
            return;
        }
        if (base == nullptr) {
            break;
        }
        AppendArchiveLine(base, buffer, size);
        link = base;
    }
    Korvanta::String::Append(buffer, "<<Broken Delta File Found>>\n", size);
}

bool CheckSignature(AttributeState* state, FileRecord* record) {
    uint8_t md5[16];
    Korvanta::Hash::MD5Final(&state->m_md5, md5);
    if (std::memcmp(md5, record->m_block.m_md5, sizeof md5) == 0) {
        ClearSignatureFlag(record);
        return true;
    }
    if (record->m_repaired == 0 && state->m_hashedLength == 0) {
        // Read whole in one request: the caller repairs and reads again.
        state->m_crc32 = 0;
        Korvanta::Hash::MD5Init(&state->m_md5);
        state->m_hashedLength = 0;
        state->m_restarted = 1;
        return false;
    }
    char report[kMismatchReportSize];
    BuildMismatchReport(record, state, md5, report, sizeof report);
    if (MismatchReporter reporter = GetMismatchReporter()) {
        reporter(record->m_name, report);
    }
    ClearSignatureFlag(record);
    return false;
}

}  // namespace System_Vessa
