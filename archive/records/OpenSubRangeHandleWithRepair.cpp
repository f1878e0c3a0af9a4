// OpenSubRangeHandleWithRepair: the chunk-validation record between an
// archived file and the archive's own file, and its wiring.
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveSettings.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/RecordAreas.h"
#include "archive/sectors/HandlerStorage.h"
#include "archive/sectors/IOHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {
namespace {

// Undoes an opened validation record that cannot be wired after all.
void DiscardValidationRecord(FileRecord* validation) {
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = validation;
    FileRecord::Run(validation, &close);
    ReleaseRecordHandlers(validation);
    FileRecord::Free(validation);
}

// A window of its own allocation as the owner's handler.
bool GiveWindow(FileRecord* owner, FileRecord* underlying, int64_t baseOffset) {
    IOHandler* window = underlying != nullptr ? NewWindowHandler(owner, underlying, baseOffset) : nullptr;
    owner->m_ioHandler = window;
    return window != nullptr;
}

}  // namespace

bool OpenSubRangeHandleWithRepair(FileRecord* record, uint32_t chunkSize, uint32_t openFlags, FileRecord** out) {
    *out = nullptr;
    ArchiveRecord* archive = record != nullptr ? record->m_archive : nullptr;
    if (archive == nullptr) {
        return false;
    }
    const auto dataPosition = static_cast<int64_t>(record->m_block.m_position);

    RecordAreaSizes sizes = HandlerRoom();
    sizes.m_handler = false;  // its window is a handler of its own allocation
    FileRecord* validation = AllocateRecordWithAreas(record->m_name, sizes);
    IORequest request{};
    request.m_parent = record;
    request.m_count = chunkSize;
    request.m_mode = openFlags;
    if (!OpenRecord(validation, kLayerChunkValidation, &request)) {
        return false;
    }

    // A record that reads nothing through a handler yet (the patch probe)
    // reads the archive's own file; that window is the caller's to end.
    const bool gaveWindow = record->m_ioHandler == nullptr;
    if (gaveWindow) {
        FileRecord* archiveFile = archive->m_file != nullptr ? archive->m_file->m_record : nullptr;
        if (!GiveWindow(record, archiveFile, dataPosition)) {
            DiscardValidationRecord(validation);
            return false;
        }
    }
    IOHandler* handler = record->m_ioHandler;
    FileRecord* underlying = handler->Underlying();

    const Korvanta::Vessa::ErrorHandlerKind errorKind = Korvanta::Vessa::IsRepairOnDemandDisabled()
                                                            ? Korvanta::Vessa::ErrorHandlerKind::kPlain
                                                            : Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand;
    if (!GiveWindow(validation, underlying, dataPosition) || !BuildRecordErrorHandler(validation, errorKind)) {
        DiscardValidationRecord(validation);
        if (gaveWindow) {
            ReleaseIOHandler(record);
        }
        return false;
    }
    validation->m_archive = archive;
    if (validation->m_fileHandle == nullptr) {
        validation->m_fileHandle = underlying->m_fileHandle;
    }
    // From here on the archived file reads and writes through the validation
    // record, which its handler's reference keeps alive.
    handler->SetUnderlying(validation, handler->BaseOffset());
    SetValidationBase(validation, dataPosition);
    *out = validation;
    return true;
}

}  // namespace System_Vessa
