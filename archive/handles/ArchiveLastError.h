// The archive library's process-wide last-error word (one for all threads),
// and the one way archive calls report a failure: the code into that word,
// then the code and message onto the calling thread's error chain. Both calls
// run only on failures and are marked cold, which keeps their callers' usual
// path compact.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

namespace Korvanta::Vessa {

// Stores the code in the last-error word, formats the message (at most 1024
// bytes) and pushes both with the archive library's origin.
void ReportError(int32_t code, const char* format, ...) __attribute__((cold, format(printf, 2, 3)));
// The same without touching the last-error word.
void PushError(int32_t code, const char* format, ...) __attribute__((cold, format(printf, 2, 3)));

}  // namespace Korvanta::Vessa
