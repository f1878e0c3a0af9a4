// Korvanta::File, the file API of the whole system: one function per
// file-stack operation, the functions built on them, and the process-wide
// file stack they all go through.
#pragma once

#include <cstdint>

#include "core/file/FileHandle.h"
#include "core/file/FileInfo.h"
#include "core/file/FileStack.h"
#include "core/time/Time.h"

namespace Korvanta::File {

struct LockFileHolder;

// ---- The process file stack -------------------------------------------------
// The head cell is read and replaced only under its own lock, so any thread
// may take a reference while another pushes or removes a layer.

// Creates the head cell, holding one bootstrap layer, on first use. Read or
// change the chain only through the functions below, which take the lock.
FileStackCell* GetFileStackCell();
// The out cell receives a new reference to the top layer (null when empty).
FileStackCell* GetFileStack(FileStackCell* out);
// As GetFileStack, but beneath the streaming layer when one is in the chain.
FileStackCell* GetFileStackBelowStreaming(FileStackCell* out);
void PushLayer(const FileStackOps* table);
FileStackCell FindLayer(const FileStackOps* table);
bool RemoveTopLayer(const FileStackOps* table);
void ReplaceLayer(const FileStackOps* a, const FileStackOps* b);
// Swaps the caller's chain with the process chain; an empty caller's cell
// gives the process a fresh bootstrap layer.
FileStackCell* ExchangeFileStack(FileStackCell* chain);
// Clears the head and releases the chain; the next call starts over.
void DestroyFileStack();
// Cleanup of the module "Korvanta::File": Shutdown on the chain, then DestroyFileStack.
void ModuleCleanup();

// ---- One function per operation ---------------------------------------------
// On false the reason is in the calling thread's error state; out arguments
// are untouched except the counts of Read and ReadSequential (0 on failure).

bool IsSparseSupported(const char* rootPath);
bool SetWorkingDirectory(const char* path);
bool Close(FileHandle* handle);
// The buffer is set to "" first.
bool GetWorkingDirectory(char* buffer, int32_t size);
bool ProcessDirFast(const char* directory, void* context, DirCallback callback, bool doNotFollowLinks);
// kPathMissing also for a null path and when the request fails.
uint32_t GetPathType(const char* path);
bool Flush(FileHandle* handle);
bool GetFileInfo(FileHandle* handle, FileInfo* out);
bool GetFileInfoByPath(const char* path, FileInfo* out);
// The record the layer answered with; a constant all-zero record on failure.
const FileInfo* GetFileInfoPtr(FileHandle* handle);
// 0 on failure.
uint64_t GetFreeSpace(const char* path);
bool GetPosition(FileHandle* handle, int64_t* position);
// 0 on failure.
int32_t GetRootLength(const char* path);
bool IsAbsolutePath(const char* path);
bool IsInUse(const char* path);
bool GetAbsolutePath(const char* path, char* buffer, int32_t size, bool resolveLinks);
bool CreateDirectory(const char* path, bool recursive, bool clearUmask);
bool Move(const char* source, const char* destination);
bool Copy(const char* source, const char* destination, bool overwrite);
// *out is written only on success.
bool Open(const char* path, uint32_t mode, FileHandle** out);
bool ReadSequential(FileHandle* handle, void* buffer, uint32_t* count);
// Offset -1 (any negative value): the current position.
bool Read(FileHandle* handle, void* buffer, int64_t offset, uint32_t* count, uint32_t flags);
bool RemoveDirectory(const char* path);
bool SetCacheMode(FileHandle* handle, uint32_t mode);
bool SetSize(FileHandle* handle, int64_t size, int32_t origin);
bool SetModificationTime(FileHandle* handle, Time::Timestamp time);
// Attribute bit 0 set: read-only; clear: writable.
bool SetReadOnly(const char* path, uint32_t attributes);
bool SetPosition(FileHandle* handle, int64_t distance, int32_t origin);
bool SetSparse(FileHandle* handle, bool sparse);
bool SetZeroRange(FileHandle* handle, int64_t offset, int64_t length);
bool Delete(const char* path);
bool WriteSequential(FileHandle* handle, const void* buffer, uint32_t* count);
bool Write(FileHandle* handle, const void* buffer, int64_t offset, uint32_t* count, uint32_t flags);

// ---- Built on the operations --------------------------------------------------

// True only when the whole count was read.
bool ReadExact(FileHandle* handle, void* buffer, int64_t offset, uint32_t count, uint32_t flags);
bool ReadSequentialExact(FileHandle* handle, void* buffer, uint32_t count);
bool WriteBytes(FileHandle* handle, const void* buffer, int64_t offset, uint32_t count, uint32_t flags);
bool WriteSequentialBytes(FileHandle* handle, const void* buffer, uint32_t count);
// As GetFileInfoPtr, but the streamed file's own record for a streamed handle.
const FileInfo* GetEffectiveFileInfoPtr(FileHandle* handle);
bool IsPlainFile(const char* path);
bool IsDirectory(const char* path);
bool ExistsBelowStreaming(const char* path);
bool IsPlainFileBelowStreaming(const char* path);
bool IsDirectoryBelowStreaming(const char* path);
bool IsDirectoryEmpty(const char* directory);
bool CreateDirectoryKeepUmask(const char* path, bool recursive);
// Creates the directory part of a file path; true only when it is a directory.
bool CreateDirectoryForPath(const char* path);

// Turns the path's '\\' into '/' in place, as the disk layer hands it to
// the system. A part (between '/') holding '\\' stays as it is when an
// entry of exactly that name exists in the folder reached so far: on this
// file system a backslash is an ordinary character of a name, and a path
// that came from the disk must name what is there. Parts that name nothing
// are split at their backslashes, the way archive and manifest names are
// written. The length never changes.
void ConvertBackslashes(char* path);

// Lock files: Touch stamps a held lock file with the wall clock; IsOlderThan
// tells whether an unheld lock file was last touched more than the given
// number of seconds ago (wall clock).
bool Touch(LockFileHolder* lock);
bool IsOlderThan(const LockFileHolder* lock, uint32_t seconds);

constexpr int32_t kFullPathSize = 1024;
// The name inside the folder that holds the application bundle. Refuses
// absolute names and names with ".." parts.
bool GetFullPathInBaseDirectory(const char* name, char* out /* kFullPathSize bytes */);
// GetFullPathInBaseDirectory of the path's last component.
bool GetFullPathOfFileName(const char* path, char* out /* kFullPathSize bytes */);
// Replaces the base directory, as the archive library sets its base path;
// "" leaves none. False when the path does not fit 260 bytes.
bool SetBaseDirectory(const char* path);

bool CreateFilePreallocated(const char* path, uint32_t mode, PreallocationRequest* request);
bool PreallocatePath(const char* path, uint32_t mode, PreallocationRequest* request);
bool Preallocate(FileHandle* handle, PreallocationRequest* request);

// ---- Explicit-chain forms: the same requests on a caller's chain -------------

bool Open(const FileStackCell* chain, const char* path, uint32_t mode, FileHandle** out);
bool Close(const FileStackCell* chain, FileHandle* handle);
bool Read(const FileStackCell* chain, FileHandle* handle, void* buffer, int64_t offset, uint32_t* count,
          uint32_t flags);
bool Read(const FileStackCell* chain, FileHandle* handle, void* buffer, int64_t offset, uint32_t count,
          uint32_t flags);
bool Write(const FileStackCell* chain, FileHandle* handle, const void* buffer, int64_t offset, uint32_t* count,
           uint32_t flags);
bool Write(const FileStackCell* chain, FileHandle* handle, const void* buffer, int64_t offset, uint32_t count,
           uint32_t flags);
bool GetFileInfoByPath(const FileStackCell* chain, const char* path, FileInfo* out);
bool Flush(const FileStackCell* chain, FileHandle* handle);
uint32_t GetPathType(const FileStackCell* chain, const char* path);

}  // namespace Korvanta::File
