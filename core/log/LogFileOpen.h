// Opening a log file as a stdio stream the way fopen's mode asks, but never
// through a symbolic link, never inherited by a launched program, and with
// new files made 0644 whatever the caller's creation mask allows beyond it.
#pragma once

#include <cstdio>

namespace Korvanta::Log {

// Mode as for fopen ("a", "ab", "w", "r+", ...). *existed tells whether an
// append-mode open found the file already there; other modes count as new.
// Null when the mode is not understood or the file cannot be opened.
FILE* OpenLogFile(const char* path, const char* mode, bool* existed);

}  // namespace Korvanta::Log
