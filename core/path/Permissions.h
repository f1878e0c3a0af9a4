// Korvanta::File permission tests and repairs of the settings folders. A
// repair grants the owner's rights and nothing more, never changes anything
// through a symbolic link, and reports every change that failed.
#pragma once

#include <cstdint>

namespace Korvanta::File {

constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;
constexpr uint32_t kAccessExecute = 4;

// False when a requested access is granted to none of owner, group and
// others; true otherwise, also when the path's mode cannot be read.
bool HasPosixPermission(const char* path, uint32_t access);
// Whether the process may read, write and execute the path as asked. A path
// the system calls read-only still counts as writable when a sibling folder
// can be made beside it.
bool CheckAccess(const char* path, uint32_t access);
// Unless the path already has all owner rights (0700): adds them to the path
// and to everything below it, top-down, not descending into or changing
// symbolic links. False when the path cannot be read, is a link, or any
// change failed; each failure is pushed onto the error chain.
bool RepairPermissions(const char* path);
// Adds the owner's rights to the path and everything below it, in the same
// order, stopping with false at the first change that fails.
bool ChmodRecursive(const char* path);

}  // namespace Korvanta::File
