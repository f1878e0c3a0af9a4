// Inside the disk layer: the operation bodies that the FileStack_Posix table
// holds, the converted path copy and the error reports they share.
#pragma once

#include <cerrno>
#include <cstdint>

#include "core/file/FileStack.h"
#include "core/path/PathBuffer.h"

namespace Korvanta::File::FileStack_Posix {

// A copy of a path at its full length with its '\\' turned into '/' the way
// ConvertBackslashes reads them, so no operation acts on a path cut to a
// buffer. Valid() is false for a null path or when no memory could be had.
class ConvertedPath {
public:
    explicit ConvertedPath(const char* path);
    bool Valid() const { return m_valid; }
    const char* Chars() const { return m_buffer.Chars(); }
    char* Chars() { return m_buffer.Chars(); }

private:
    Path::Buffer m_buffer;
    bool m_valid;
};

// Stores code (and the system error when not 0) and pushes the message with
// origin 1.
void Report(int32_t code, int systemError, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A failed system call on a path: code 11 for a full disk, else 8; pushes
// "Posix <operation> (<errno>) - <path>".
void ReportSystemFailure(const char* operation, int systemError, const char* path);

bool IsSparseSupported(FileStackCell* cursor, FileStackRequest* request);
bool SetWorkingDirectory(FileStackCell* cursor, FileStackRequest* request);
bool Close(FileStackCell* cursor, FileStackRequest* request);
bool Unsupported(FileStackCell* cursor, FileStackRequest* request);
bool GetWorkingDirectory(FileStackCell* cursor, FileStackRequest* request);
bool ProcessDirFast(FileStackCell* cursor, FileStackRequest* request);
bool GetPathType(FileStackCell* cursor, FileStackRequest* request);
bool Flush(FileStackCell* cursor, FileStackRequest* request);
bool GetFileInfo(FileStackCell* cursor, FileStackRequest* request);
bool GetFreeSpace(FileStackCell* cursor, FileStackRequest* request);
bool GetPosition(FileStackCell* cursor, FileStackRequest* request);
bool GetRootLength(FileStackCell* cursor, FileStackRequest* request);
bool IsAbsolutePath(FileStackCell* cursor, FileStackRequest* request);
bool IsInUse(FileStackCell* cursor, FileStackRequest* request);
bool GetAbsolutePath(FileStackCell* cursor, FileStackRequest* request);
bool CreateDirectory(FileStackCell* cursor, FileStackRequest* request);
bool Move(FileStackCell* cursor, FileStackRequest* request);
bool Copy(FileStackCell* cursor, FileStackRequest* request);
bool Open(FileStackCell* cursor, FileStackRequest* request);
bool ReadSequential(FileStackCell* cursor, FileStackRequest* request);
bool Read(FileStackCell* cursor, FileStackRequest* request);
bool RemoveDirectory(FileStackCell* cursor, FileStackRequest* request);
bool SetCacheMode(FileStackCell* cursor, FileStackRequest* request);
bool SetSize(FileStackCell* cursor, FileStackRequest* request);
bool SetFileInfo(FileStackCell* cursor, FileStackRequest* request);
bool SetPosition(FileStackCell* cursor, FileStackRequest* request);
bool SetSparse(FileStackCell* cursor, FileStackRequest* request);
bool SetZeroRange(FileStackCell* cursor, FileStackRequest* request);
bool Delete(FileStackCell* cursor, FileStackRequest* request);
bool WriteSequential(FileStackCell* cursor, FileStackRequest* request);
bool Write(FileStackCell* cursor, FileStackRequest* request);
bool Shutdown(FileStackCell* cursor, FileStackRequest* request);

// The lexical half of GetAbsolutePath on an absolute '/' path: "." parts and
// doubled separators go, each ".." takes the part before it with it (none
// above the root). A trailing separator, "." or ".." leaves the result ending
// in '/'.
void NormalizeAbsolute(const char* path, char* out /* at least strlen(path) + 2 bytes */);

}  // namespace Korvanta::File::FileStack_Posix
