// OpenFileInArchive and OpenCompressorFile: an archived file's record, the
// layers its flags and its archive ask for, the Open down its stack and the
// chunk-validation record of archives with raw chunk MD5s.
#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/OpenHooks.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/SectorSizing.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"

namespace {

using namespace System_Vessa;

bool KeepsAttributes(const ArchiveRecord* archive) {
    return (archive->m_checksumFlags & (kChecksumCRC32 | kChecksumMD5)) != 0;
}

// The record, its stack and the Open; then, for an archive with raw chunk
// MD5s, the validation record between the file and the archive's own file.
// Without the chunk-validation code in the process the file reads its
// stored bytes unchecked, as an archive without chunk MD5s would.
bool OpenOnStack(const char* name, ArchiveHandle foundIn, ArchiveRecord* archive, const BlockEntry& entry,
                 int32_t blockIndex, uint32_t openFlags, uint32_t layers, bool validate, HArcFile** out) {
    *out = nullptr;
    FileRecord* record = AllocateFileRecord(name, archive, entry, openFlags);
    if (record == nullptr) {
        return false;
    }
    record->m_archive = archive;
    record->m_foundInArchive = foundIn;
    IORequest request{};
    request.m_name = name;
    request.m_mode = openFlags;
    request.m_blockEntry = &entry;
    request.m_blockIndex = blockIndex;
    if (!OpenRecord(record, layers, &request)) {
        return false;
    }
    const uint32_t chunkSize = ArchiveRawChunkSize(archive);
    if (validate && chunkSize > 0 && (entry.m_flags & kBlockPatchMask) == 0 &&
        GetArchiveLayer(ArchiveLayer::kChunkValidation) != nullptr) {
        FileRecord* validation = nullptr;
        if (!OpenSubRangeHandleWithRepair(record, chunkSize, openFlags, &validation)) {
            CloseAndFreeRecord(record);
            return false;
        }
    }
    HArcFile* handle = HArcFile::Make(record);
    if (handle == nullptr) {
        CloseAndFreeRecord(record);
        return false;
    }
    *out = handle;
    return true;
}

}  // namespace

bool OpenFileInArchive(const char* name, ArchiveHandle foundIn, ArchiveRecord* archive,
                       const BlockEntry& entry, int32_t blockIndex, uint32_t openFlags, HArcFile** out) {
    *out = nullptr;
    if (archive == nullptr) {
        return false;
    }
    uint32_t layers = kLayerArchiveFile;
    if (openFlags & kOpenFileLocked) {
        layers |= kLayerLocking;
    }
    if (entry.m_signatureFlag != 0 && GetAttributeStateSwitch() != nullptr &&
        (openFlags & kOpenFileRaw) == 0) {
        layers |= kLayerAttribute;
    }
    if (openFlags & kOpenFileInPlace) {
        if (!BeginArchiveChanges(archive)) {
            return false;
        }
        if (KeepsAttributes(archive)) {
            layers |= kLayerAttribute;
        }
    }
    if (entry.m_flags & kBlockPatchMask) {
        layers |= kLayerPatchMetadata;
    }
    // The found-in handle is only kept when it is not the archive's own.
    const ArchiveHandle kept = foundIn != archive->m_handle ? foundIn : 0;
    return OpenOnStack(name, kept, archive, entry, blockIndex, openFlags, layers, true, out);
}

bool OpenCompressorFile(ArchiveRecord* archive, const BlockEntry& entry, uint32_t openFlags, HArcFile** out) {
    *out = nullptr;
    if (archive == nullptr) {
        return false;
    }
    uint32_t layers = kLayerArchiveFile;
    if (KeepsAttributes(archive)) {
        layers |= kLayerAttribute;
    }
    if (openFlags & kOpenFileLocked) {
        layers |= kLayerLocking;
    }
    if (entry.m_flags & kBlockPatch) {
        layers |= kLayerDelta;
    }
    return OpenOnStack("", 0, archive, entry, -1, openFlags, layers, false, out);
}
