// System_Vessa::FileLayer: a record over a disk file. The record keeps the
// file handle and an owned copy of the opened path.
#include "core/file/File.h"
#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"
#include "core/string/Copy.h"

namespace System_Vessa {
namespace {

namespace File = Korvanta::File;

// The record is filled in only once the file is open and its path copied, so either failure leaves
// it unchanged and no handle open.
bool Open(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    // An explicit open path wins over the request's name, and whichever is used becomes the
    // record's name.
    const char* path = request->m_openPath ? request->m_openPath : request->m_name;
    File::FileHandle* handle = nullptr;
    if (!File::Open(path, request->m_mode, &handle)) {
        return false;
    }
    char* name = Korvanta::String::Duplicate(path);
    if (!name) {
        File::Close(handle);
        return false;
    }
    File::FileInfo info{};
    // A failed size query does not fail the open; the block's two sizes then keep the values they
    // had.
    if (File::GetFileInfo(handle, &info)) {
        record->m_block.m_storedSize = info.m_size;
        record->m_block.m_fileSize = info.m_size;
    }
    record->m_fileHandle = handle;
    record->m_name = name;
    record->m_position = 0;
    return true;
}

bool Close(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    Korvanta::Memory::Free(record->m_name);
    record->m_name = nullptr;
    // When the close fails, the handle stays in the record although the name is already freed and
    // null.
    if (!File::Close(record->m_fileHandle)) {
        return false;
    }
    record->m_fileHandle = nullptr;
    return true;
}

bool Read(const IOLayer*, IORequest* request) {
    // The count goes by address, so the file API can change it in the request the caller holds.
    return File::Read(request->m_record->m_fileHandle, request->m_buffer, request->m_offset,
                      &request->m_count, 0);
}

bool Write(const IOLayer*, IORequest* request) {
    return File::Write(request->m_record->m_fileHandle, request->m_buffer, request->m_offset,
                       &request->m_count, 0);
}

bool Flush(const IOLayer*, IORequest* request) {
    return File::Flush(request->m_record->m_fileHandle);
}

bool GetSize(const IOLayer*, IORequest* request) {
    // The size travels back in the request's offset field, which is why the base-offset layer
    // subtracts its base from that field afterwards.
    request->m_offset = static_cast<int64_t>(File::GetFileInfoPtr(request->m_record->m_fileHandle)->m_size);
    return true;
}

bool SetSize(const IOLayer*, IORequest* request) {
    // Here the offset field carries the new size, counted from the start of the file.
    return File::SetSize(request->m_record->m_fileHandle, request->m_offset, File::kFromStart);
}

bool SetPosition(const IOLayer*, IORequest* request) {
    return File::SetPosition(request->m_record->m_fileHandle, request->m_offset, File::kFromStart);
}

// The handle is closed before the path is opened again, so the record never
// keeps a closed handle: a failed reopen leaves it without one.
bool Reopen(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    File::FileHandle* handle = record->m_fileHandle;
    if (!handle) {
        return false;
    }
    // Path and mode belong to the handle, so both are copied out before it is closed. If the copy
    // fails, the old handle is still open and stays in the record.
    char* path = Korvanta::String::Duplicate(handle->m_name);
    if (!path) {
        return false;
    }
    uint32_t mode = handle->m_mode;
    File::Close(handle);
    record->m_fileHandle = nullptr;
    // Only the handle is replaced: the record's own name and position keep their values across a
    // reopen.
    bool opened = File::Open(path, mode, &record->m_fileHandle);
    Korvanta::Memory::Free(path);
    return opened;
}

}  // namespace

// clang-format off
constinit const IOLayer FileLayer::kTemplate = MakeIOLayer(kLayerFile, {
    {kIOOpen, Open},
    {kIOClose, Close},
    {kIORead, Read},
    {kIOWrite, Write},
    {kIOFlush, Flush},
    {kIOGetSize, GetSize},
    {kIOSetSize, SetSize},
    {kIOSetPosition, SetPosition},
    {kIOReopen, Reopen},
});
// clang-format on

}  // namespace System_Vessa
