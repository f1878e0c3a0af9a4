// The last-error word and the archive library's error reports.
#include "archive/handles/ArchiveLastError.h"

#include <atomic>
#include <cstdarg>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorState.h"
#include "core/string/Printf.h"

namespace Korvanta::Vessa {
namespace {

// Holds the latest archive error code in one atomic word and adds failures to the error chain.
// ReportError and PushError both format through PushFormatted; only ReportError stores the code
// first. Relaxed order is enough because the word publishes no other data, and a later store
// simply replaces it.
std::atomic<int32_t> g_lastError{0};

// The 0 tells the compiler that the arguments arrive as a va_list, so only the format string can
// be checked here.
void PushFormatted(int32_t code, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

void PushFormatted(int32_t code, const char* format, va_list args) {
    char message[String::kPrintf1024Size];
    String::VSNPrintf(message, sizeof message, format, args);
    File::PushError(code, message, File::kOriginArchive);
}

}  // namespace

void SetLastError(int32_t code) {
    g_lastError.store(code, std::memory_order_relaxed);
}

int32_t GetLastError() {
    return g_lastError.load(std::memory_order_relaxed);
}

void ReportError(int32_t code, const char* format, ...) {
    SetLastError(code);
    va_list args;
    va_start(args, format);
    PushFormatted(code, format, args);
    va_end(args);
}

void PushError(int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PushFormatted(code, format, args);
    va_end(args);
}

}  // namespace Korvanta::Vessa
