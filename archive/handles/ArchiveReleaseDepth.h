// ArchiveReleaseDepth: the calling thread's count of archive deletions in
// progress, 0 while the thread deletes none. It lets the deleting thread
// still reach the archives whose slots carry the deletion marker.
#pragma once

#include <cstdint>

// The calling thread's cell, made holding 0 on first use; null when memory
// is short (the thread then counts as deleting nothing).
int32_t* GetArchiveReleaseDepthCell();
int32_t GetArchiveReleaseDepth();
