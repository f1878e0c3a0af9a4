// A small real-file layer for tests of the file API's composite functions
// while they run against real files, independent of the system's own disk
// layer: opens, reads, writes, sizes, times, path types, folders, listings.
#pragma once

#include "core/file/FileStack.h"

namespace KvTest {

extern const FileStackOps MiniDisk;

// Opens made through MiniDisk that have not been closed.
int MiniDiskOpenHandles();

}  // namespace KvTest
