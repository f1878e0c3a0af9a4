// Named POSIX shared-memory objects and the process check that shared
// bitfields need: open (owner-only, and only when the object is ours), size,
// map, unmap, remove, the page size, and whether a process id is alive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Platform {

// Opens or creates the object read-write with mode 0600. Refuses (-1) an
// object that belongs to another user or that others may read or write, so a
// planted object is never used. Answers the descriptor (close-on-exec).
int OpenSharedMemory(const char* name);
bool RemoveSharedMemory(const char* name);
// Grows the object to at least size bytes; an object already that large is left alone.
bool SizeSharedMemory(int descriptor, uint64_t size);
// Read-write shared mapping of [offset, offset + length); null on failure.
void* MapSharedMemory(int descriptor, uint64_t offset, size_t length);
void UnmapSharedMemory(void* address, size_t length);
void CloseSharedMemory(int descriptor);
size_t PageSize();

// kill(pid, 0): a process we may not signal (EPERM) is alive all the same.
bool ProcessExists(int32_t pid);
int32_t CurrentProcessId();

}  // namespace Korvanta::Platform
