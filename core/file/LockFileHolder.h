// The record of one of streaming storage's lock files: the open handle while
// the lock is held, and the lock file's path.
#pragma once

#include <string>

#include "core/file/FileHandle.h"

namespace Korvanta::File {

struct LockFileHolder {
    FileHandle* m_handle = nullptr;  // null while the lock is not held
    std::string m_path;

    const char* GetPath() const { return m_path.c_str(); }
    bool IsMissing() const { return m_handle == nullptr; }
};

}  // namespace Korvanta::File
