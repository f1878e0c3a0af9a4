// The HArcFile accessors of archived files.
#include "archive/records/HArcFileAccessors.h"

#include <cstring>

#include "archive/records/IOHandlerClasses.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/string/Copy.h"

namespace HArcFileAccessors {
namespace {

// Reaches a handle's record through one null-tolerant lookup and serves the name, MD5 and storage
// entry from it. Redirecting the I/O goes on to the registered handler classes, since the
// handler's own type is not known here.
FileRecord* RecordOf(HArcFile* handle) {
    return handle != nullptr ? handle->m_record : nullptr;
}

}  // namespace

const char* GetFileName(HArcFile* handle) {
    FileRecord* record = RecordOf(handle);
    return record != nullptr && record->m_name != nullptr ? record->m_name : "";
}

// Returns true even when a null buffer or a size of 0 means nothing was copied.
bool GetFileName(HArcFile* handle, char* buffer, size_t size) {
    if (buffer != nullptr && size != 0) {
        Korvanta::String::Copy(buffer, GetFileName(handle), size);
    }
    return true;
}

bool GetFileMD5(HArcFile* handle, uint8_t md5[16]) {
    FileRecord* record = RecordOf(handle);
    if (record == nullptr) {
        std::memset(md5, 0, 16);
        return false;
    }
    std::memcpy(md5, record->m_block.m_md5, 16);
    // All zeros count as no MD5: the 16 bytes are still copied out, but the result is false.
    for (size_t i = 0; i < 16; ++i) {
        if (md5[i] != 0) {
            return true;
        }
    }
    return false;
}

Korvanta::File::FileHandle* GetStorageEntry(HArcFile* handle) {
    FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_fileHandle : nullptr;
}

bool SetUnderlyingFile(HArcFile* handle, FileRecord* const* slot, uint64_t baseOffset) {
    FileRecord* record = RecordOf(handle);
    const System_Vessa::IOHandlerClasses* classes = System_Vessa::GetIOHandlerClasses();
    // The offset is handed on as a signed value, so one above INT64_MAX, such as
    // 0x8000000000000000, would turn negative and is refused first.
    if (record == nullptr || record->m_ioHandler == nullptr || classes == nullptr || slot == nullptr ||
        baseOffset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    classes->m_setUnderlying(record->m_ioHandler, *slot, static_cast<int64_t>(baseOffset));
    return true;
}

}  // namespace HArcFileAccessors
