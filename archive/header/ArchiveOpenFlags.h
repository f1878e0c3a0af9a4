// How the archive open flags (archive/ArcFile.h) combine.
#pragma once

#include "archive/ArcFile.h"

// The extended tables serve exactly when kOpenExtendedTables is set without kOpenWritable.
constexpr bool UsesExtendedTables(uint32_t flags) {
    return (flags & (kOpenExtendedTables | kOpenWritable)) == kOpenExtendedTables;
}
