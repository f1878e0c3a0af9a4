// OpenSubRangeHandleWithRepair: the chunk-validation record between an
// archived file and the archive's own file, and its wiring.
#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/RecordAreas.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {
namespace {

IOHandlerPlacement WindowOver(FileRecord* owner, FileRecord* underlying, int64_t baseOffset) {
    IOHandlerPlacement placement{};
    placement.m_owner = owner;
    placement.m_underlying = underlying;
    placement.m_baseOffset = baseOffset;
    return placement;
}

// Undoes an opened validation record that cannot be wired after all.
void DiscardValidationRecord(FileRecord* validation) {
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = validation;
    FileRecord::Run(validation, &close);
    ReleaseRecordHandlers(validation);
    FileRecord::Free(validation);
}

}  // namespace

bool OpenSubRangeHandleWithRepair(FileRecord* record, uint32_t chunkSize, uint32_t openFlags,
                                  FileRecord** out) {
    *out = nullptr;
    const IOHandlerClasses* classes = GetIOHandlerClasses();
    ArchiveRecord* archive = record != nullptr ? record->m_archive : nullptr;
    if (classes == nullptr || archive == nullptr) {
        return false;
    }
    const auto dataPosition = static_cast<int64_t>(record->m_block.m_position);

    FileRecord* validation = AllocateRecordWithAreas(record->m_name, HandlerRoom());
    IORequest request{};
    request.m_parent = record;
    request.m_count = chunkSize;
    request.m_mode = openFlags;
    if (!OpenRecord(validation, kLayerChunkValidation, &request)) {
        return false;
    }

    // A record that has read nothing through a handler yet (the patch probe)
    // reads the archive's own file.
    const bool gaveWindow = record->m_ioHandler == nullptr;
    if (gaveWindow) {
        FileRecord* archiveFile = archive->m_file != nullptr ? archive->m_file->m_record : nullptr;
        if (archiveFile == nullptr || !ConstructIOHandler(record, IOHandlerKind::kWindow,
                                                          WindowOver(record, archiveFile, dataPosition))) {
            DiscardValidationRecord(validation);
            return false;
        }
    }
    int64_t handlerBase = 0;
    FileRecord* underlying = classes->m_underlying(record->m_ioHandler, &handlerBase);

    const Korvanta::Vessa::ErrorHandlerKind errorKind =
        Korvanta::Vessa::IsRepairOnDemandDisabled() ? Korvanta::Vessa::ErrorHandlerKind::kPlain
                                                    : Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand;
    if (underlying == nullptr ||
        !ConstructIOHandler(validation, IOHandlerKind::kWindow,
                            WindowOver(validation, underlying, dataPosition)) ||
        !ConstructErrorHandler(validation, errorKind)) {
        DiscardValidationRecord(validation);
        if (gaveWindow) {
            DeleteIOHandler(record);
        }
        return false;
    }
    validation->m_archive = archive;
    if (validation->m_fileHandle == nullptr) {
        validation->m_fileHandle = underlying->m_fileHandle;
    }
    // From here on the archived file reads and writes through the validation
    // record, which its handler's reference keeps alive.
    classes->m_setUnderlying(record->m_ioHandler, validation, handlerBase);
    SetValidationBase(validation, dataPosition);
    *out = validation;
    return true;
}

}  // namespace System_Vessa
