// The fatal-error record, the handler table, the hook slots and the
// sequence that builds the error texts and runs the handlers. The record and
// the sequence are each claimed by a compare-and-swap; nothing here blocks.
#include "core/crash/FatalError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "core/CoreTesting.h"
#include "core/crash/FatalErrorState.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace Korvanta::Debug {
namespace {

// Keeps the tables of fatal handlers and hooks and drives a fatal error from its raising to the
// end of the process. RaiseFatalError claims the shared record through BeginFatalError, fills it
// and passes it to FatalError, which builds the texts in the work area and then runs the handlers
// whose filters accept the record. Control returns to the raiser only when a claim fails or the
// claim hook takes the error; otherwise the sequence ends in _exit.
struct HandlerEntry {
    std::atomic<FatalFilter> m_filter;
    std::atomic<FatalHandler> m_handler;  // set last: a reader skips an entry still being filled
};

HandlerEntry g_handlers[kMaxFatalHandlers];
std::atomic<size_t> g_handlerCount{0};

std::atomic<FatalHookFunction> g_hooks[kHookCount];

FatalErrorRecord g_record;
FatalWorkArea g_work;
// Null while the record is free, &g_record while a fatal error holds it.
std::atomic<FatalErrorRecord*> g_claimed{nullptr};
// 1 while FatalError runs. Holding the record is not enough, since FatalError can also be called
// directly with any record.
std::atomic<int32_t> g_sequenceGuard{0};

// SameLocationFilter's memory.
std::atomic<const char*> g_lastLocation{nullptr};
std::atomic<int32_t> g_lastLine{0};

void EmptyHandler(FatalErrorRecord*) {}

// An empty slot answers false, just like a hook that declines.
bool RunHook(FatalHook slot, FatalErrorRecord* record) {
    const FatalHookFunction hook = g_hooks[slot].load(std::memory_order_acquire);
    return hook != nullptr && hook(record);
}

// Appends formatted text behind what the buffer holds, cut to its size.
__attribute__((format(printf, 3, 4))) void AppendFormat(char* buffer, size_t size, const char* format, ...) {
    // The buffer must already be terminated, as strlen finds the place to append. One byte stays
    // for the terminator: with 127 characters in 128 bytes, 127 + 1 >= 128 and nothing is added.
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    String::VSNPrintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
}

}  // namespace

int Format(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = String::VSNPrintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

// ---- Handlers --------------------------------------------------------------

bool AddFatalHandler(FatalHandler handler, FatalFilter filter) {
    size_t index = g_handlerCount.load(std::memory_order_acquire);
    // Advancing the count reserves the entry before it is filled, so two threads adding at once
    // get different ones. A failed exchange reloads index, and the capacity check then runs again
    // on the new count.
    do {
        if (index >= kMaxFatalHandlers) {
            return false;
        }
    } while (!g_handlerCount.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel));
    g_handlers[index].m_filter.store(filter, std::memory_order_release);
    g_handlers[index].m_handler.store(handler, std::memory_order_release);
    return true;
}

bool AlwaysFilter(FatalErrorRecord*) {
    return true;
}

bool AddFatalHandlerAlways(FatalHandler handler) {
    return AddFatalHandler(handler, AlwaysFilter);
}

// Handlers run in table order, so CrashReportMain has returned before LaunchErrorReporter starts.
// Another call would take three more entries, as nothing looks for those already present.
void AddDefaultFatalHandlers() {
    AddFatalHandlerAlways(CrashReportMain);
    AddFatalHandlerAlways(EmptyHandler);
    AddFatalHandlerAlways(LaunchErrorReporter);
}

size_t FatalHandlerCount() {
    return g_handlerCount.load(std::memory_order_acquire);
}

// Compares locations by pointer, not by text. Only the last place is remembered, so the places A,
// B, A answer false three times.
bool SameLocationFilter(FatalErrorRecord* record) {
    if (record->m_location == g_lastLocation.load(std::memory_order_acquire) &&
        record->m_line == g_lastLine.load(std::memory_order_acquire)) {
        return true;
    }
    g_lastLocation.store(record->m_location, std::memory_order_release);
    g_lastLine.store(record->m_line, std::memory_order_release);
    return false;
}

void SetFatalHook(FatalHook slot, FatalHookFunction hook) {
    if (slot < kHookCount) {
        g_hooks[slot].store(hook, std::memory_order_release);
    }
}

// ---- The record and the sequence -------------------------------------------

FatalErrorRecord* BeginFatalError(uint32_t kind) {
    FatalErrorRecord* none = nullptr;
    if (!g_claimed.compare_exchange_strong(none, &g_record, std::memory_order_acq_rel)) {
        return nullptr;
    }
    // Cleared only after the claim, so a caller that loses it cannot wipe texts in use. The
    // emptied title also makes FatalError build a default one.
    std::memset(&g_record, 0, sizeof(g_record));
    std::memset(&g_work, 0, sizeof(g_work));
    g_record.m_kind = kind;
    g_record.m_line = -1;
    g_record.m_exitCode = 1;
    g_record.m_flag = 0;
    g_record.m_work = &g_work;
    return &g_record;
}

// Frees the record only when given the one that holds the claim; null or another pointer changes
// nothing.
void EndFatalError(FatalErrorRecord* record) {
    FatalErrorRecord* expected = record;
    g_claimed.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// The guard stays at 1 on the path to _exit, so a handler that calls this again gets false instead
// of starting a nested sequence.
bool FatalError(FatalErrorRecord* record) {
    int32_t free = 0;
    if (record == nullptr || !g_sequenceGuard.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
        return false;
    }
    // Of the paths past the guard, this is the one that returns, so it must give the guard back or
    // later errors would all be refused.
    if (RunHook(kHookClaim, record)) {
        g_sequenceGuard.store(0, std::memory_order_release);
        return true;
    }
    RunHook(kHookBefore, record);
    FatalWorkArea* work = record->m_work;
    if (work != nullptr) {
        // The order matters: ChooseErrorsFolder reads the bundle folder filled in here, and the
        // critical text quotes the bundle path.
        GetBundlePaths(work->m_bundlePath, sizeof(work->m_bundlePath), work->m_bundleName,
                       sizeof(work->m_bundleName), work->m_bundleFolder, sizeof(work->m_bundleFolder));
        FormatFileStamp(work->m_stamp, sizeof(work->m_stamp));
        Internal::ChooseErrorsFolder(work->m_bundleFolder, work->m_errorsFolder,
                                     sizeof(work->m_errorsFolder));
        // A title set earlier is kept. The number is the low 16 bits of the kind, so 0x00010002
        // starts the title with "ERROR #2 (0x00010002)".
        if (work->m_title[0] == '\0') {
            Format(work->m_title, sizeof(work->m_title), "ERROR #%u (0x%08x) %s", record->m_kind & 0xFFFF,
                   record->m_kind, ErrorKindName(record->m_kind));
        }
        // The title can still be changed here, before both texts copy it.
        RunHook(kHookAfterTitle, record);
        FormatErrorLine(record);
        RunHook(kHookAfterLine, record);
        FormatCriticalErrorText(record);
    }
    const size_t count = FatalHandlerCount();
    for (size_t i = 0; i < count && i < kMaxFatalHandlers; ++i) {
        const FatalFilter filter = g_handlers[i].m_filter.load(std::memory_order_acquire);
        const FatalHandler handler = g_handlers[i].m_handler.load(std::memory_order_acquire);
        // Either pointer is null while another thread is still filling the entry; it is skipped,
        // not waited for.
        if (handler != nullptr && filter != nullptr && filter(record)) {
            handler(record);
        }
    }
    // _exit runs no atexit handlers and flushes no stdio buffers, so handlers must write out
    // whatever should last.
    _exit(record->m_exitCode);
}

bool RaiseFatalError(uint32_t kind, const char* location, int32_t line, const char* message, int32_t reserved,
                     int32_t exitCode) {
    FatalErrorRecord* record = BeginFatalError(kind);
    if (record == nullptr) {
        return false;
    }
    // Only the pointers are stored, so location and message must stay valid until FatalError
    // returns.
    record->m_location = location;
    record->m_line = line;
    record->m_message = message;
    record->m_reserved = reserved;
    record->m_exitCode = exitCode;
    const bool result = FatalError(record);
    EndFatalError(record);
    return result;
}

// ---- Texts -----------------------------------------------------------------

void FormatErrorLine(FatalErrorRecord* record) {
    FatalWorkArea* work = record->m_work;
    if (work == nullptr) {
        return;
    }
    char* line = work->m_errorLine;
    const size_t size = sizeof(work->m_errorLine);
    Format(line, size, "%.127s", record->m_location ? record->m_location : "");
    if (record->m_line > 0) {
        AppendFormat(line, size, "(%u)", uint32_t(record->m_line));
    }
    AppendFormat(line, size, " : error %u: ", record->m_kind & 0xFFFF);
    AppendFormat(line, size, "%s", work->m_title);
}

void FormatCriticalErrorText(FatalErrorRecord* record) {
    FatalWorkArea* work = record->m_work;
    if (work == nullptr) {
        return;
    }
    char* text = work->m_criticalText;
    const size_t size = sizeof(work->m_criticalText);
    const char* location = record->m_location ? record->m_location : "";
    const char* message = record->m_message ? record->m_message : "";
    // The pieces share one buffer, so a very long message can crowd out the thread line at the
    // end.
    Format(text, size, "This application has encountered a critical error:\n\n%s\n", work->m_title);
    AppendFormat(text, size, "Program:\t%s\n", work->m_bundlePath);
    if (record->m_kind == kErrorKindAssertionFailure) {
        AppendFormat(text, size, "File:\t%s\nLine:\t%d\n", location, record->m_line);
        AppendFormat(text, size, "Expression:\t%s\n", message);
    } else {
        AppendFormat(text, size, "Exception:\t%s\n", location);
        AppendFormat(text, size, "\n%s\n\n", message);
    }
    if (record->m_registers != nullptr) {
        AppendFormat(text, size, "Crashed Thread:\t0x%08x\n", uint32_t(record->m_registers->m_thread));
    }
}

namespace Internal {

void ChooseErrorsFolder(const char* bundleFolder, char* folder, size_t size) {
    folder[0] = '\0';
    if (bundleFolder[0] == '\0') {
        return;
    }
    Path::Join(folder, size, bundleFolder, "Errors");
    if (mkdir(folder, 0700) == 0) {
        return;
    }
    struct stat info {};
    // errno is tested before lstat can overwrite it. lstat describes a link itself, so a link
    // fails S_ISDIR and the bundle folder is used.
    if (errno == EEXIST && lstat(folder, &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    String::Copy(folder, bundleFolder, size);
}

// The entries are emptied along with the count; otherwise a reserved entry would show its old
// handler until it was refilled.
void ResetHandlersForTesting() {
    for (HandlerEntry& entry : g_handlers) {
        entry.m_handler.store(nullptr, std::memory_order_release);
        entry.m_filter.store(nullptr, std::memory_order_release);
    }
    g_handlerCount.store(0, std::memory_order_release);
    for (auto& hook : g_hooks) {
        hook.store(nullptr, std::memory_order_release);
    }
    g_lastLocation.store(nullptr, std::memory_order_release);
    g_lastLine.store(0, std::memory_order_release);
}

// Drops both claims whoever holds them, so no sequence may be running.
void ResetRecordForTesting() {
    g_claimed.store(nullptr, std::memory_order_release);
    g_sequenceGuard.store(0, std::memory_order_release);
}

}  // namespace Internal

}  // namespace Korvanta::Debug
