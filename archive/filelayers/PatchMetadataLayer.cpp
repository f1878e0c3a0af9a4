// System_Vessa::PatchMetadataLayer (0x200): the layer of a file stored with
// patch metadata until its 28-byte header has been read; the probe then
// moves the record to the stack with the delta layer.
#include "archive/ArcFile.h"
#include "archive/delta/DeltaFile.h"
#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/read/FileData.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/PushTable.h"

namespace System_Vessa {
namespace {

bool Moved(const FileRecord* record) {
    return record->m_stack == nullptr || (record->m_stack->m_flags & kLayerPatchMetadata) == 0;
}

bool Open(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const bool filled = (request->m_mode & kOpenFileFilled) != 0;
    if (!filled && (!FillArchivedRecord(record, request) || !TakeArchive(record))) {
        return false;
    }
    const bool early =
        (request->m_mode & (kOpenFileLocked | kOpenFileRawPatch)) != 0 ||
        (record->m_archive != nullptr && (record->m_archive->m_flags & kOpenPatchMetadata) != 0);
    if (!early || ReadAndInitializeMetadata(record, request->m_mode & kOpenFileRawPatch)) {
        return true;
    }
    // A failed delta open has closed the stack and given the archive back.
    if (!filled && record->m_archive != nullptr) {
        GiveBackArchive(record);
    }
    return false;
}

// Once the probe has moved the record, the read is the new stack's: the
// layers beneath this one would hand out the stored patch.
bool Read(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    if (!ReadAndInitializeMetadata(record)) {
        return false;
    }
    return Moved(record) ? FileRecord::Run(record, request) : PassDown(node, request);
}

bool GetSize(const IOLayer*, IORequest* request) {
    request->m_offset = static_cast<int64_t>(request->m_record->m_block.m_fileSize);
    return true;
}

constinit const IOLayer kTemplate = MakeIOLayer(kLayerPatchMetadata, {
                                                                         {kIOOpen, Open},
                                                                         {kIORead, Read},
                                                                         {kIOGetSize, GetSize},
                                                                     });

[[maybe_unused]] const bool g_registered = [] {
    RegisterArchiveLayer(ArchiveLayer::kPatchMetadata, &kTemplate);
    return true;
}();

}  // namespace
}  // namespace System_Vessa
