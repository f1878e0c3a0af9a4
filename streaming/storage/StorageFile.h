// A partial file's open file: a handle together with the file stack it was
// opened on, so that every later call goes down the same chain (tests hand in
// chains with a failing layer on top).
#pragma once

#include <cstdint>

#include "core/file/File.h"

namespace Korvanta::Storage {

class StorageFile {
public:
    StorageFile() = default;
    ~StorageFile() { Close(); }
    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    // A null chain opens on the process stack beneath the streaming layer.
    bool Open(const FileStackCell* chain, const char* path, uint32_t mode);
    // Takes over a handle that was opened on the process stack.
    void Adopt(File::FileHandle* handle);
    bool Close();
    // Forgets the handle without closing it.
    void Detach() { m_handle = nullptr; }

    bool IsOpen() const { return m_handle != nullptr; }
    File::FileHandle* Handle() const { return m_handle; }
    const char* Name() const { return m_handle && m_handle->m_name ? m_handle->m_name : ""; }

    // True only when every byte was transferred.
    bool ReadExact(void* buffer, int64_t offset, uint64_t length);
    bool WriteExact(const void* buffer, int64_t offset, uint64_t length);
    bool SetSize(int64_t size);
    bool GetInfo(File::FileInfo* info);
    // -1 when the size cannot be read.
    int64_t GetSize();
    // Forces written data to the device.
    bool Flush();
    bool SetSparse(bool sparse);
    bool SetZeroRange(int64_t offset, int64_t length);
    bool Preallocate(File::PreallocationRequest* request);
    // Free bytes of the volume holding the path, asked down this chain; 0 on failure.
    uint64_t FreeSpace(const char* path);

private:
    bool Run(FileStackRequest* request);

    FileStackCell m_chain;
    File::FileHandle* m_handle = nullptr;
};

}  // namespace Korvanta::Storage
