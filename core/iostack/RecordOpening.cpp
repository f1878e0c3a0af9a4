// The opening steps shared by every record creator, and the archive
// library's last-error word as the core reaches it.
#include <atomic>

#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/IOStackManager.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {
namespace {

// Opens a record in two stages: OpenRecord attaches the stack for the layer flags and runs the
// Open request, then OpenRecordHandle wraps the record in a handle. Both take over the record, so
// after a failure the caller no longer has it. Archive errors go through a setter held in an
// atomic pointer.
std::atomic<ArchiveErrorSetter> g_archiveErrorSetter{nullptr};

}  // namespace

void SetArchiveErrorSetter(ArchiveErrorSetter setter) {
    g_archiveErrorSetter.store(setter, std::memory_order_release);
}

void SetArchiveLastError(int32_t code) {
    // The pointer is loaded once, so the setter tested is the one called.
    if (ArchiveErrorSetter setter = g_archiveErrorSetter.load(std::memory_order_acquire)) {
        setter(code);
    }
}

bool OpenRecord(FileRecord* record, uint32_t layerFlags, IORequest* request) {
    if (!record) {
        return false;
    }
    record->m_stack = IOStackManager::GetStack(layerFlags);
    request->m_code = kIOOpen;
    request->m_record = record;
    if (!FileRecord::Run(record, request)) {
        FileRecord::Free(record);
        return false;
    }
    return true;
}

bool OpenRecordHandle(FileRecord* record, uint32_t layerFlags, IORequest* request, HArcFile** out) {
    *out = nullptr;
    if (!OpenRecord(record, layerFlags, request)) {
        return false;
    }
    HArcFile* handle = HArcFile::Make(record);
    if (!handle) {
        // The record is already open here, so freeing it alone would skip the Close of its layers.
        CloseAndFreeRecord(record);
        return false;
    }
    *out = handle;
    return true;
}

void CloseAndFreeRecord(FileRecord* record) {
    if (!record) {
        return;
    }
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = record;
    // The result is not looked at: the record is freed whether or not Close succeeds.
    FileRecord::Run(record, &close);
    FileRecord::Free(record);
}

}  // namespace System_Vessa
