// StorageFile: the file-stack requests of a partial file's open handle, all
// on the chain the handle was opened on.
#include "streaming/storage/StorageFile.h"

#include <algorithm>

#include "core/error/ErrorState.h"

namespace Korvanta::Storage {
namespace {

// The file layer moves at most this much per request.
constexpr uint64_t kMaxTransfer = 1u << 30;

}  // namespace

// A file already open is closed first, even if the new open then fails. The chain is copied, so
// the caller's cell need not outlive the call, and it stays set after a failed open.
bool StorageFile::Open(const FileStackCell* chain, const char* path, uint32_t mode) {
    Close();
    if (chain != nullptr) {
        m_chain = *chain;
    } else {
        File::GetFileStackBelowStreaming(&m_chain);
    }
    File::FileHandle* handle = nullptr;
    if (!File::Open(&m_chain, path, mode, &handle)) {
        return false;
    }
    m_handle = handle;
    return true;
}

// From here on this object closes the handle. It must not be the handle already held, since Close
// would close it before it is stored again.
void StorageFile::Adopt(File::FileHandle* handle) {
    Close();
    File::GetFileStackBelowStreaming(&m_chain);
    m_handle = handle;
}

bool StorageFile::Close() {
    if (m_handle == nullptr) {
        return true;
    }
    File::FileHandle* handle = m_handle;
    // The member is cleared before the close, so a close that fails is not tried again by the
    // destructor.
    m_handle = nullptr;
    return File::Close(&m_chain, handle);
}

// Requests that need an open file go through here, so without a handle or a chain they fail before
// reaching any layer.
bool StorageFile::Run(FileStackRequest* request) {
    return m_handle != nullptr && m_chain && FileStack::Dispatch(&m_chain, request);
}

// Moves the whole length in steps the file layer takes, each step in full.
template <typename Byte, typename Step>
bool TransferExact(Byte* bytes, int64_t offset, uint64_t length, Step step) {
    // A length of 2.5 GiB goes in steps of 1, 1 and 0.5 GiB; a length of zero succeeds without any
    // step. The step reports through count how much it moved, and a short count is a failure,
    // though bytes of earlier steps stay transferred.
    while (length > 0) {
        const uint32_t size = static_cast<uint32_t>(std::min(length, kMaxTransfer));
        uint32_t count = size;
        if (!step(bytes, offset, &count) || count != size) {
            return false;
        }
        bytes += size;
        offset += size;
        length -= size;
    }
    return true;
}

// Reading fails as a whole when fewer bytes come back than asked, and the buffer may then be
// partly filled.
bool StorageFile::ReadExact(void* buffer, int64_t offset, uint64_t length) {
    return m_handle != nullptr &&
           TransferExact(static_cast<uint8_t*>(buffer), offset, length,
                         [&](uint8_t* at, int64_t where, uint32_t* count) {
                             return File::Read(&m_chain, m_handle, at, where, count, 0);
                         });
}

bool StorageFile::WriteExact(const void* buffer, int64_t offset, uint64_t length) {
    return m_handle != nullptr &&
           TransferExact(static_cast<const uint8_t*>(buffer), offset, length,
                         [&](const uint8_t* at, int64_t where, uint32_t* count) {
                             return File::Write(&m_chain, m_handle, at, where, count, 0);
                         });
}

bool StorageFile::SetSize(int64_t size) {
    FileStackRequest request(FileStackCode::kSetSize);
    request.m_handle = m_handle;
    // The request has the new size in its offset field, counted from the start of the file.
    request.m_offset = size;
    request.m_origin = File::kFromStart;
    return Run(&request);
}

bool StorageFile::GetInfo(File::FileInfo* info) {
    FileStackRequest request(FileStackCode::kGetFileInfo);
    request.m_handle = m_handle;
    // The answer lands in storage inside the request, which ends with this call, so it is copied
    // out on success. On failure the caller's record stays unchanged.
    request.m_info = &request.m_infoStorage;
    if (!Run(&request)) {
        return false;
    }
    *info = *request.m_info;
    return true;
}

int64_t StorageFile::GetSize() {
    File::FileInfo info{};
    // A size above INT64_MAX would turn negative in the cast, so it is reported as -1 like a
    // failed query.
    if (!GetInfo(&info) || info.m_size > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
    return static_cast<int64_t>(info.m_size);
}

bool StorageFile::Flush() {
    return m_handle != nullptr && File::Flush(&m_chain, m_handle);
}

bool StorageFile::SetSparse(bool sparse) {
    FileStackRequest request(FileStackCode::kSetSparse);
    request.m_handle = m_handle;
    request.m_sparse = sparse ? 1 : 0;
    return Run(&request);
}

bool StorageFile::SetZeroRange(int64_t offset, int64_t length) {
    FileStackRequest request(FileStackCode::kSetZeroRange);
    request.m_handle = m_handle;
    request.m_offset = offset;
    request.m_length = length;
    return Run(&request);
}

bool StorageFile::Preallocate(File::PreallocationRequest* request) {
    // This call passes the handle alone, so unlike the reads and writes it is not given m_chain.
    return m_handle != nullptr && File::Preallocate(m_handle, request);
}

uint64_t StorageFile::FreeSpace(const char* path) {
    FileStackRequest request(FileStackCode::kGetFreeSpace);
    request.m_path = path;
    // Run is not used because a path query needs no open handle, only a chain set by an earlier
    // Open or Adopt. The answer comes back in the offset field, and a negative one counts as
    // failure. Callers cannot tell a failure from a full volume, as both give 0.
    if (!m_chain || !FileStack::Dispatch(&m_chain, &request) || request.m_offset < 0) {
        return 0;
    }
    return static_cast<uint64_t>(request.m_offset);
}

}  // namespace Korvanta::Storage
