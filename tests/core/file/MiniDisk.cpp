// The test disk layer: plain system calls, no locking, no caching.
#include "tests/core/file/MiniDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"

namespace KvTest {
namespace {

namespace File = Korvanta::File;
// Answers file requests with direct POSIX and std::filesystem calls, so a chain ending here works
// on real files. Opening allocates a handle with the descriptor, the mode and a copy of the path;
// reading, writing, resizing and closing take that handle from the request, and closing frees it.
// Path types, folders and listings work from the path alone. The counter rises on a successful
// open and falls on a close, so a test can compare it to find handles left open.
std::atomic<int> g_open{0};

// Resets the whole record first, so a name held in it is lost and the caller has to set it again.
// Both time fields get the modification time in whole seconds.
void FillInfo(const struct stat& st, File::FileInfo* info) {
    *info = File::FileInfo{};
    info->m_size = static_cast<uint64_t>(st.st_size);
    info->m_size2 = info->m_size;
    info->m_modificationTime = Korvanta::Time::FromUnixTime64(st.st_mtime);
    info->m_otherTime = info->m_modificationTime;
    // What is no folder counts as a file here, a fifo too; m_regularFile is what tells them apart.
    info->m_type = S_ISDIR(st.st_mode) ? File::kPathDirectory : File::kPathFile;
    info->m_regularFile = S_ISREG(st.st_mode) ? 1 : 0;
}

// Without kOpenExisting a missing file is created, even when opened for reading. For example
// kOpenWrite alone makes the file, while kOpenWrite with kOpenExisting fails if it is missing.
bool Open(FileStackCell*, FileStackRequest* r) {
    int flags = O_CLOEXEC | ((r->m_mode & (File::kOpenWrite | File::kOpenWriteFresh)) ? O_RDWR : O_RDONLY);
    if (!(r->m_mode & File::kOpenExisting)) {
        flags |= O_CREAT;
    }
    if (r->m_mode & File::kOpenCreate) {
        flags |= O_CREAT | O_TRUNC;
    }
    // Together with O_CREAT this makes the open fail when the path already exists.
    if (r->m_mode & File::kOpenExclusive) {
        flags |= O_EXCL;
    }
    const int fd = ::open(r->m_path, flags, 0644);
    if (fd < 0) {
        File::SetLastError(File::kErrorOpenFailed);
        return false;
    }
    auto* handle = new File::FileHandle{};
    handle->m_descriptor = fd;
    handle->m_mode = r->m_mode;
    // The handle owns this copy and m_info shares the pointer, so the name in the info is valid
    // until Close frees it.
    handle->m_name = ::strdup(r->m_path);
    handle->m_info.m_name = handle->m_name;
    r->m_handle = handle;
    g_open.fetch_add(1);
    return true;
}

// Takes handles made by Open, whose strdup and new match the free and delete here.
bool Close(FileStackCell*, FileStackRequest* r) {
    ::close(r->m_handle->m_descriptor);
    ::free(r->m_handle->m_name);
    delete r->m_handle;
    g_open.fetch_sub(1);
    return true;
}

// The position comes from the request, so the descriptor's own offset plays no part. At the end of
// the file the read succeeds with a count of 0.
bool Read(FileStackCell*, FileStackRequest* r) {
    const ssize_t n = ::pread(r->m_handle->m_descriptor, r->m_buffer, r->m_count, r->m_offset);
    if (n < 0) {
        return false;
    }
    r->m_count = static_cast<uint32_t>(n);
    return true;
}

bool Write(FileStackCell*, FileStackRequest* r) {
    const ssize_t n = ::pwrite(r->m_handle->m_descriptor, r->m_buffer, r->m_count, r->m_offset);
    if (n < 0) {
        return false;
    }
    r->m_count = static_cast<uint32_t>(n);
    // The size and time kept in the handle no longer match the file after a write.
    r->m_handle->m_infoValid = 0;
    return n > 0 || r->m_count == 0;
}

// With a path, the caller's record is filled; without one, the handle's own record is filled and
// the request is pointed at it, so that result lives as long as the handle.
bool GetFileInfo(FileStackCell*, FileStackRequest* r) {
    struct stat st {};
    if (r->m_path) {
        if (::stat(r->m_path, &st) != 0) {
            return false;
        }
        FillInfo(st, r->m_info);
        return true;
    }
    if (::fstat(r->m_handle->m_descriptor, &st) != 0) {
        return false;
    }
    FillInfo(st, &r->m_handle->m_info);
    // FillInfo has just cleared the name.
    r->m_handle->m_info.m_name = r->m_handle->m_name;
    r->m_info = &r->m_handle->m_info;
    return true;
}

// The new size travels in m_offset; ftruncate cuts a longer file and extends a shorter one with
// zero bytes.
bool SetSize(FileStackCell*, FileStackRequest* r) {
    return ::ftruncate(r->m_handle->m_descriptor, r->m_offset) == 0;
}

// Clears the bit it has handled and succeeds if none is left. A mask with a further bit returns
// false, though the time has been set by then.
bool SetFileInfo(FileStackCell*, FileStackRequest* r) {
    if (r->m_setMask & File::kSetModificationTime) {
        const int64_t seconds = Korvanta::Time::ToUnixTime64(r->m_info->m_modificationTime);
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        if (::futimens(r->m_handle->m_descriptor, times) != 0) {
            return false;
        }
        r->m_setMask &= ~File::kSetModificationTime;
    }
    return r->m_setMask == 0;
}

// A missing path is an answer, not a failure. Since stat follows links, a dangling link counts as
// missing.
bool GetPathType(FileStackCell*, FileStackRequest* r) {
    struct stat st {};
    r->m_info->m_type = ::stat(r->m_path, &st) != 0 ? File::kPathMissing
                        : S_ISDIR(st.st_mode)       ? File::kPathDirectory
                                                    : File::kPathFile;
    return true;
}

bool CreateDirectory(FileStackCell*, FileStackRequest* r) {
    std::error_code error;
    if (r->m_recursive) {
        std::filesystem::create_directories(r->m_path, error);
    } else {
        std::filesystem::create_directory(r->m_path, error);
    }
    // An existing folder gives no error and counts as success; the second check catches a path
    // that is something else.
    return !error && std::filesystem::is_directory(r->m_path);
}

bool ProcessDirFast(FileStackCell*, FileStackRequest* r) {
    DIR* dir = ::opendir(r->m_path);
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // The name points into readdir's buffer, so the callback must copy it to keep it.
        File::DirEntry e{r->m_path, entry->d_name, r->m_dirContext, entry->d_type == DT_DIR};
        if (!r->m_dirCallback(&e)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// Copies the path as it stands, cut to the buffer, without resolving anything. An empty path, or a
// buffer of one byte, fails.
bool GetAbsolutePath(FileStackCell*, FileStackRequest* r) {
    if (r->m_outSize <= 0) {
        return false;
    }
    std::strncpy(r->m_outBuffer, r->m_path, static_cast<size_t>(r->m_outSize) - 1);
    r->m_outBuffer[r->m_outSize - 1] = '\0';
    return r->m_outBuffer[0] != '\0';
}

bool Refuse(FileStackCell*, FileStackRequest*) { return false; }
bool Shutdown(FileStackCell*, FileStackRequest*) { return true; }

// Starts from a table made with Refuse, then sets the requests this layer serves.
FileStackOps MakeMiniDisk() {
    FileStackOps t = MakeFileStackOps(&Refuse);
    t.m_slots[FileStackSlot(FileStackCode::kOpen)] = &Open;
    t.m_slots[FileStackSlot(FileStackCode::kClose)] = &Close;
    t.m_slots[FileStackSlot(FileStackCode::kRead)] = &Read;
    t.m_slots[FileStackSlot(FileStackCode::kWrite)] = &Write;
    t.m_slots[FileStackSlot(FileStackCode::kGetFileInfo)] = &GetFileInfo;
    t.m_slots[FileStackSlot(FileStackCode::kSetSize)] = &SetSize;
    t.m_slots[FileStackSlot(FileStackCode::kSetFileInfo)] = &SetFileInfo;
    t.m_slots[FileStackSlot(FileStackCode::kGetPathType)] = &GetPathType;
    t.m_slots[FileStackSlot(FileStackCode::kCreateDirectory)] = &CreateDirectory;
    t.m_slots[FileStackSlot(FileStackCode::kProcessDirFast)] = &ProcessDirFast;
    t.m_slots[FileStackSlot(FileStackCode::kGetAbsolutePath)] = &GetAbsolutePath;
    t.m_slots[FileStackSlot(FileStackCode::kShutdown)] = &Shutdown;
    return t;
}

}  // namespace

// Filled during static initialisation, so a static object in another source file can't count on it
// being ready.
const FileStackOps MiniDisk = MakeMiniDisk();

int MiniDiskOpenHandles() { return g_open.load(); }

}  // namespace KvTest
