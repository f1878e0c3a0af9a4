// The file API's one function per file-stack operation: each fills one
// request, dispatches it on the process stack (or a caller's chain), and
// copies the answer back only on success.
#include "core/file/File.h"

namespace Korvanta::File {
namespace {

// GetFileInfoPtr hands out this record's address, so it needs static storage to outlive the call.
// All threads share it. Its zero m_type equals kPathMissing and its m_name is null.
const FileInfo kEmptyInfo{};

// Takes a reference to the process stack for the length of one request.
bool Run(FileStackRequest* request) {
    // The local cell holds its own reference to the top layer, so another thread may push or
    // remove a layer while this request is under way. The request sees the chain as it was when
    // the reference was taken.
    FileStackCell chain;
    GetFileStack(&chain);
    return FileStack::DispatchOwn(&chain, request);
}

// The request runs on the given chain when there is one, else on the process stack.
bool RunOn(const FileStackCell* chain, FileStackRequest* request) {
    // Null selects the process stack here and is not an error. A function that must refuse a null
    // chain has to test for it before it gets this far.
    return chain ? FileStack::Dispatch(chain, request) : Run(request);
}

// A failing layer may have written part of an answer: the caller gets "".
bool RunIntoBuffer(FileStackRequest* request) {
    if (Run(request)) {
        return true;
    }
    // The size test matters as much as the null test: a buffer of size 0 has no room even for the
    // terminator.
    if (request->m_outBuffer != nullptr && request->m_outSize > 0) {
        request->m_outBuffer[0] = '\0';
    }
    return false;
}

// The handle reaches the caller only after the whole dispatch succeeded. After false, *out still
// holds whatever the caller had there and must not be taken for an open file.
bool DoOpen(const FileStackCell* chain, const char* path, uint32_t mode, FileHandle** out) {
    if (out == nullptr) {
        return false;  // the new handle would have no owner
    }
    FileStackRequest request(FileStackCode::kOpen);
    request.m_path = path;
    request.m_mode = mode;
    if (!RunOn(chain, &request)) {
        return false;
    }
    *out = request.m_handle;
    return true;
}

// The count goes both ways: bytes wanted on entry, bytes read on return. If 4096 are asked for and
// the layer sets m_count to 100, the call answers true with *count at 100, so true alone does not
// mean that the buffer was filled.
bool DoRead(const FileStackCell* chain, uint32_t code, FileHandle* handle, void* buffer, int64_t offset,
            uint32_t* count, uint32_t flags) {
    if (count == nullptr) {
        return false;
    }
    FileStackRequest request(code);
    request.m_handle = handle;
    request.m_buffer = buffer;
    // The wanted count has to be saved in the request before *count is zeroed below. In the other
    // order the layer would be asked for 0 bytes. Zeroing before the dispatch is what gives a
    // failed read its count of 0.
    request.m_count = *count;
    request.m_offset = offset;
    request.m_flags = flags;
    *count = 0;
    if (!RunOn(chain, &request)) {
        return false;
    }
    *count = request.m_count;
    return true;
}

// Works like DoRead except that *count is not zeroed first. After a failed write of 4096 bytes it
// still reads 4096, so only the bool tells whether the write succeeded.
bool DoWrite(const FileStackCell* chain, uint32_t code, FileHandle* handle, const void* buffer, int64_t offset,
             uint32_t* count, uint32_t flags) {
    if (count == nullptr) {
        return false;
    }
    FileStackRequest request(code);
    request.m_handle = handle;
    request.m_buffer = const_cast<void*>(buffer);  // layers only read a write's buffer
    request.m_count = *count;
    request.m_offset = offset;
    request.m_flags = flags;
    if (!RunOn(chain, &request)) {
        return false;
    }
    *count = request.m_count;
    return true;
}

bool DoGetFileInfoByPath(const FileStackCell* chain, const char* path, FileInfo* out) {
    FileStackRequest request(FileStackCode::kGetFileInfo);
    request.m_path = path;
    // The layer may fill this storage or point m_info at a record of its own. The answer is
    // therefore read back through m_info after the dispatch, never straight from m_infoStorage.
    request.m_info = &request.m_infoStorage;
    if (!RunOn(chain, &request)) {
        return false;
    }
    // A null out is allowed and turns the call into a plain test of whether the query succeeds.
    if (out) {
        *out = *request.m_info;
    }
    return true;
}

bool DoFlush(const FileStackCell* chain, FileHandle* handle) {
    FileStackRequest request(FileStackCode::kFlush);
    request.m_handle = handle;
    return RunOn(chain, &request);
}

uint32_t PathTypeOf(const FileStackCell* chain, const char* path) {
    // A null path is settled here without a request, so no layer ever sees it.
    if (path == nullptr) {
        return kPathMissing;
    }
    FileStackRequest request(FileStackCode::kGetPathType);
    request.m_path = path;
    request.m_info = &request.m_infoStorage;
    // A failed request and a missing path give the same answer, so a caller cannot tell them apart
    // from the type alone.
    return RunOn(chain, &request) ? request.m_info->m_type : kPathMissing;
}

}  // namespace

bool IsSparseSupported(const char* rootPath) {
    FileStackRequest request(FileStackCode::kIsSparseSupported);
    request.m_path = rootPath;
    // Two things must hold: the layer answered the request, and its answer was yes. A failure thus
    // reads as not supported.
    return Run(&request) && request.m_sparseSupported != 0;
}

bool SetWorkingDirectory(const char* path) {
    FileStackRequest request(FileStackCode::kSetWorkingDirectory);
    request.m_path = path;
    return Run(&request);
}

bool Close(FileHandle* handle) {
    FileStackRequest request(FileStackCode::kClose);
    request.m_handle = handle;
    return Run(&request);
}

bool Close(const FileStackCell* chain, FileHandle* handle) {
    FileStackRequest request(FileStackCode::kClose);
    request.m_handle = handle;
    return RunOn(chain, &request);
}

bool GetWorkingDirectory(char* buffer, int32_t size) {
    // Cleared before the dispatch, so the buffer is already a valid empty string while the layers
    // run. RunIntoBuffer clears it again if a failing layer left part of a path behind.
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    FileStackRequest request(FileStackCode::kGetWorkingDirectory);
    request.m_outBuffer = buffer;
    request.m_outSize = size;
    return RunIntoBuffer(&request);
}

bool ProcessDirFast(const char* directory, void* context, DirCallback callback, bool doNotFollowLinks) {
    FileStackRequest request(FileStackCode::kProcessDirFast);
    request.m_path = directory;
    // For this operation m_mode is no set of open-mode flags: 1 means links are not followed, 0
    // means they are.
    request.m_mode = doNotFollowLinks ? 1 : 0;
    request.m_dirContext = context;
    request.m_dirCallback = callback;
    return Run(&request);
}

uint32_t GetPathType(const char* path) { return PathTypeOf(nullptr, path); }

bool Flush(FileHandle* handle) { return DoFlush(nullptr, handle); }

bool GetFileInfo(FileHandle* handle, FileInfo* out) {
    FileStackRequest request(FileStackCode::kGetFileInfo);
    request.m_handle = handle;
    request.m_info = &request.m_infoStorage;
    if (!Run(&request)) {
        return false;
    }
    // The copy is shallow. For a handle's record m_name can point at the path characters inside
    // the handle's own block, so it must not be used once the handle is closed.
    if (out) {
        *out = *request.m_info;
    }
    return true;
}

bool GetFileInfoByPath(const char* path, FileInfo* out) { return DoGetFileInfoByPath(nullptr, path, out); }

// The result is a view, not a snapshot. When it lies in the handle it lives no longer than the
// handle, and a later call on the same handle may overwrite it. Use GetFileInfo to keep the
// values.
const FileInfo* GetFileInfoPtr(FileHandle* handle) {
    FileStackRequest request(FileStackCode::kGetFileInfo);
    request.m_handle = handle;
    request.m_info = &request.m_infoStorage;
    if (!Run(&request)) {
        return &kEmptyInfo;
    }
    if (request.m_info == &request.m_infoStorage) {
        // The layer answered into the request, which dies with this call:
        // the answer is kept with the handle, beside the disk layer's record.
        if (handle == nullptr) {
            // With no handle there is nowhere to keep the answer, so even a successful request
            // ends in the empty record.
            return &kEmptyInfo;
        }
        handle->m_layerAnswer = request.m_infoStorage;
        return &handle->m_layerAnswer;
    }
    return request.m_info;
}

uint64_t GetFreeSpace(const char* path) {
    FileStackRequest request(FileStackCode::kGetFreeSpace);
    request.m_path = path;
    // The layer answers in the signed m_offset. Without the sign test, -1 would be cast to
    // 18446744073709551615 free bytes. A result of 0 can mean a full volume as well as a failure.
    if (!Run(&request) || request.m_offset < 0) {
        return 0;
    }
    return static_cast<uint64_t>(request.m_offset);
}

bool GetPosition(FileHandle* handle, int64_t* position) {
    FileStackRequest request(FileStackCode::kGetPosition);
    request.m_handle = handle;
    if (!Run(&request)) {
        return false;
    }
    if (position) {
        *position = request.m_offset;
    }
    return true;
}

int32_t GetRootLength(const char* path) {
    FileStackRequest request(FileStackCode::kGetRootLength);
    request.m_path = path;
    // The range test comes before the narrowing cast, which would otherwise turn an answer of
    // 4294967297 into a length of 1.
    if (!Run(&request) || request.m_offset < 0 || request.m_offset > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(request.m_offset);
}

bool IsAbsolutePath(const char* path) {
    FileStackRequest request(FileStackCode::kIsAbsolutePath);
    request.m_path = path;
    // The success of the request is itself the answer, so false covers both a path that is not
    // absolute and a request that failed.
    return Run(&request);
}

bool IsInUse(const char* path) {
    FileStackRequest request(FileStackCode::kIsInUse);
    request.m_path = path;
    return Run(&request);
}

// Unlike in GetWorkingDirectory the buffer is not cleared before the dispatch, so a path stored in
// that same buffer still reaches the layer intact. On failure the buffer becomes "".
bool GetAbsolutePath(const char* path, char* buffer, int32_t size, bool resolveLinks) {
    FileStackRequest request(FileStackCode::kGetAbsolutePath);
    request.m_path = path;
    request.m_outBuffer = buffer;
    request.m_outSize = size;
    request.m_resolveLinks = resolveLinks ? 1 : 0;
    return RunIntoBuffer(&request);
}

bool CreateDirectory(const char* path, bool recursive, bool clearUmask) {
    FileStackRequest request(FileStackCode::kCreateDirectory);
    request.m_path = path;
    request.m_recursive = recursive ? 1 : 0;
    request.m_clearUmask = clearUmask ? 1 : 0;
    return Run(&request);
}

bool Move(const char* source, const char* destination) {
    FileStackRequest request(FileStackCode::kMove);
    request.m_path = source;
    request.m_path2 = destination;
    return Run(&request);
}

bool Copy(const char* source, const char* destination, bool overwrite) {
    FileStackRequest request(FileStackCode::kCopy);
    request.m_path = source;
    request.m_path2 = destination;
    request.m_overwrite = overwrite ? 1 : 0;
    return Run(&request);
}

bool Open(const char* path, uint32_t mode, FileHandle** out) { return DoOpen(nullptr, path, mode, out); }

bool ReadSequential(FileHandle* handle, void* buffer, uint32_t* count) {
    // Offset -1 stands for the current position, as in Read.
    return DoRead(nullptr, FileStackCode::kReadSequential, handle, buffer, -1, count, 0);
}

bool Read(FileHandle* handle, void* buffer, int64_t offset, uint32_t* count, uint32_t flags) {
    return DoRead(nullptr, FileStackCode::kRead, handle, buffer, offset, count, flags);
}

bool RemoveDirectory(const char* path) {
    FileStackRequest request(FileStackCode::kRemoveDirectory);
    request.m_path = path;
    // CreateDirectory uses the same field to ask for recursion; here it is fixed at 0, so the
    // request never asks for a whole tree to be removed.
    request.m_recursive = 0;
    return Run(&request);
}

bool SetCacheMode(FileHandle* handle, uint32_t mode) {
    FileStackRequest request(FileStackCode::kSetCacheMode);
    request.m_handle = handle;
    request.m_mode = mode;
    return Run(&request);
}

bool SetSize(FileHandle* handle, int64_t size, int32_t origin) {
    FileStackRequest request(FileStackCode::kSetSize);
    request.m_handle = handle;
    // The size travels in m_offset and is taken relative to the origin, one of the kFrom
    // constants, just as the distance is in SetPosition.
    request.m_offset = size;
    request.m_origin = origin;
    return Run(&request);
}

bool SetModificationTime(FileHandle* handle, Time::Timestamp time) {
    FileStackRequest request(FileStackCode::kSetFileInfo);
    request.m_handle = handle;
    request.m_infoStorage.m_modificationTime = time;
    request.m_info = &request.m_infoStorage;
    // SetReadOnly sends the same operation, and the mask tells the layer which field of the record
    // to apply. Here only m_modificationTime was filled in, so no other bit may be set.
    request.m_setMask = kSetModificationTime;
    return Run(&request);
}

bool SetReadOnly(const char* path, uint32_t attributes) {
    FileStackRequest request(FileStackCode::kSetFileInfo);
    request.m_path = path;
    request.m_infoStorage.m_attributes = attributes;
    request.m_info = &request.m_infoStorage;
    // This is the mask bit 0x4, not the attribute bit 0x1 that carries the value. Attributes of
    // 0x21 ask for read-only and 0x20 for writable; the mask is the same in both cases.
    request.m_setMask = kSetReadOnly;
    return Run(&request);
}

bool SetPosition(FileHandle* handle, int64_t distance, int32_t origin) {
    FileStackRequest request(FileStackCode::kSetPosition);
    request.m_handle = handle;
    request.m_offset = distance;
    request.m_origin = origin;
    return Run(&request);
}

bool SetSparse(FileHandle* handle, bool sparse) {
    FileStackRequest request(FileStackCode::kSetSparse);
    request.m_handle = handle;
    request.m_sparse = sparse ? 1 : 0;
    return Run(&request);
}

bool SetZeroRange(FileHandle* handle, int64_t offset, int64_t length) {
    FileStackRequest request(FileStackCode::kSetZeroRange);
    request.m_handle = handle;
    request.m_offset = offset;
    request.m_length = length;
    return Run(&request);
}

bool Delete(const char* path) {
    FileStackRequest request(FileStackCode::kDelete);
    request.m_path = path;
    return Run(&request);
}

bool WriteSequential(FileHandle* handle, const void* buffer, uint32_t* count) {
    return DoWrite(nullptr, FileStackCode::kWriteSequential, handle, buffer, -1, count, 0);
}

bool Write(FileHandle* handle, const void* buffer, int64_t offset, uint32_t* count, uint32_t flags) {
    return DoWrite(nullptr, FileStackCode::kWrite, handle, buffer, offset, count, flags);
}

// ---- Explicit-chain forms ------------------------------------------------------

bool Open(const FileStackCell* chain, const char* path, uint32_t mode, FileHandle** out) {
    // The test keeps a null chain from reaching RunOn, which would quietly open the file on the
    // process stack instead.
    return chain && DoOpen(chain, path, mode, out);
}

bool Read(const FileStackCell* chain, FileHandle* handle, void* buffer, int64_t offset, uint32_t* count,
          uint32_t flags) {
    return chain && DoRead(chain, FileStackCode::kRead, handle, buffer, offset, count, flags);
}

bool Read(const FileStackCell* chain, FileHandle* handle, void* buffer, int64_t offset, uint32_t count,
          uint32_t flags) {
    // The address of the by-value parameter selects the pointer overload above. The count read
    // ends up in this local copy and is lost, so a caller who must notice a short read needs the
    // pointer form.
    return Read(chain, handle, buffer, offset, &count, flags);
}

bool Write(const FileStackCell* chain, FileHandle* handle, const void* buffer, int64_t offset, uint32_t* count,
           uint32_t flags) {
    return chain && DoWrite(chain, FileStackCode::kWrite, handle, buffer, offset, count, flags);
}

bool Write(const FileStackCell* chain, FileHandle* handle, const void* buffer, int64_t offset, uint32_t count,
           uint32_t flags) {
    // As with Read, the count the layer answers with is dropped and only success or failure gets
    // back to the caller.
    return Write(chain, handle, buffer, offset, &count, flags);
}

bool GetFileInfoByPath(const FileStackCell* chain, const char* path, FileInfo* out) {
    return chain && DoGetFileInfoByPath(chain, path, out);
}

bool Flush(const FileStackCell* chain, FileHandle* handle) { return chain && DoFlush(chain, handle); }

uint32_t GetPathType(const FileStackCell* chain, const char* path) {
    // A null chain answers the same as a path that does not exist, with no request made.
    return chain ? PathTypeOf(chain, path) : kPathMissing;
}

}  // namespace Korvanta::File
