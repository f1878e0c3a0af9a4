// Plain disk files that stand in for archived ones: where a name is looked
// for, and whether a plain file (not a directory) is there.
#pragma once

#include <cstddef>

namespace DiskStandIns {

// An absolute name as it is; a relative one inside the library's base path,
// refused (false, "" in path) when it has ".." or empty parts.
bool ResolveName(const char* name, char* path, size_t size);
// The name's last path component inside the base path.
bool ResolveFileName(const char* name, char* path, size_t size);
// A name below a directory archive's folder; names that would leave it are refused.
bool ResolveInDirectory(const char* directory, const char* name, char* path, size_t size);

// True when path names an existing plain file.
bool Exists(const char* path);

}  // namespace DiskStandIns
