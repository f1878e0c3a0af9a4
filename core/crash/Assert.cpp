// The assertion path. The owner of the check in hand is kept by thread id,
// claimed by compare-and-swap, so that another thread's failed check waits
// instead of running on past it.
#include "core/crash/Assert.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/CoreTesting.h"
#include "core/crash/FatalError.h"
#include "core/crash/FatalErrorState.h"
#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"
#include "core/time/Time.h"
#include "platform/Debugger.h"
#include "platform/ThreadSuspension.h"

namespace Korvanta::Debug {
namespace {

constexpr size_t kAssertLineSize = 2048;
constexpr size_t kSourcePathSize = 256;
constexpr size_t kSourceRootPoolSize = 1024;

std::atomic<AssertHandler> g_handler{nullptr};  // null: AssertionFailed
// The thread whose check is being handled. The value 0 means that nobody holds the claim, so the
// scheme relies on no thread having the id 0.
std::atomic<Platform::ThreadId> g_owner{0};
std::atomic<size_t> g_waiting{0};

// Prefixes lie back to back, each with its own terminator. g_rootPoolUsed is the offset just past
// the last terminator, so setting it to 0 is enough to empty the pool.
char g_rootPool[kSourceRootPoolSize];
size_t g_rootPoolUsed = 0;

// write may take only part of the text, so the loop continues from the first unwritten byte. An
// error or a count of 0 drops the rest without a report.
void WriteAll(int descriptor, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t n = write(descriptor, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= size_t(n);
    }
}

// Returns quietly when the folder or the file cannot be had. AssertionFailed has already written
// the line to stderr by then, so only the file copy is lost.
void AppendToAssertLog(const char* line) {
    char folder[1024];
    if (!File::GetMainBundleDirectory(folder, sizeof(folder))) {
        return;
    }
    Path::ToForwardSlashes(folder, folder, sizeof(folder));
    char errors[1024];
    Internal::ChooseErrorsFolder(folder, errors, sizeof(errors));
    char path[1024];
    Path::Join(path, sizeof(path), errors, "Assert.log");
    // O_APPEND puts each write at the current end of the file, which keeps earlier lines.
    // O_NOFOLLOW makes the open fail when Assert.log is itself a symbolic link, and a newly
    // created file is readable and writable by its owner only.
    const int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        WriteAll(descriptor, line);
        close(descriptor);
    }
}

}  // namespace

void Assert(const char* expression, const char* message, const char* file, int32_t line) {
    const Platform::ThreadId self = Platform::CurrentThreadId();
    Platform::ThreadId owner = 0;
    // A failed exchange loads the current holder into owner. That is how the next test tells a
    // nested failure on this thread, which would wait for itself forever, from a failure on
    // another thread.
    if (!g_owner.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
        if (owner == self) {
            return;  // failed inside the handler: it is stopping the process already
        }
        g_waiting.fetch_add(1, std::memory_order_acq_rel);
        do {
            Time::Sleep(1);
            // The failed exchange overwrote owner with the holder's id. Without this reset the
            // next exchange would expect that id, match it, and take the claim while the other
            // handler is still running.
            owner = 0;
        } while (!g_owner.compare_exchange_weak(owner, self, std::memory_order_acq_rel));
        g_waiting.fetch_sub(1, std::memory_order_acq_rel);
    }
    const AssertHandler handler = g_handler.load(std::memory_order_acquire);
    if (handler != nullptr) {
        handler(expression, message, file, line);
    } else {
        AssertionFailed(expression, message, file, line);
    }
    // Reached only when the handler returns. It lets one waiting thread take the claim and have
    // its own check handled.
    g_owner.store(0, std::memory_order_release);
}

void AssertNoMessage(const char* expression, const char* file, int32_t line) {
    Assert(expression, "", file, line);
}

AssertHandler SetAssertHandler(AssertHandler handler) {
    // The default handler is stored as null, so the answer is null when the default was in place.
    // Passing that null back restores it.
    return g_handler.exchange(handler == AssertionFailed ? nullptr : handler, std::memory_order_acq_rel);
}

size_t WaitingAssertions() {
    return g_waiting.load(std::memory_order_acquire);
}

void AssertionFailed(const char* expression, const char* message, const char* file, int32_t line) {
    Time::Fields now{};
    Time::Split(Time::Now(), &now);
    char source[kSourcePathSize];
    ShortenSourcePath(file, source, sizeof(source));
    char text[kAssertLineSize];
    Format(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d  %s(%d) : Assertion failed: %s  \"%s\"\n",
           now.year, now.month, now.day, now.hour, now.minute, now.second, source, line,
           expression ? expression : "", message ? message : "");
    // stderr comes first because it needs no folder lookup or file open, either of which can fail.
    WriteAll(STDERR_FILENO, text);
    AppendToAssertLog(text);
    Platform::Debugger();
    abort();
}

void Fatal(const char* text) {
    if (text != nullptr) {
        WriteAll(STDERR_FILENO, text);
    }
    Platform::Debugger();
    abort();
}

// With the absolute path "/src/app/core/a.cpp" (19 characters) and the suffix "core/a.cpp" (10),
// the prefix is the first 9 characters, "/src/app/", and takes 10 bytes of the pool with its
// terminator. A path that does not resolve or does not end with the suffix registers nothing.
void AddSourceRoot(const char* suffix, const char* path) {
    char cleanSuffix[kSourcePathSize];
    char absolute[kSourcePathSize];
    Path::ToForwardSlashes(suffix ? suffix : "", cleanSuffix, sizeof(cleanSuffix));
    if (!File::GetAbsolutePath(path, absolute, sizeof(absolute), false)) {
        return;
    }
    Path::ToForwardSlashes(absolute, absolute, sizeof(absolute));
    const size_t length = std::strlen(absolute);
    const size_t suffixLength = std::strlen(cleanSuffix);
    // The length test must come first: with a longer suffix the subtraction would wrap and the
    // comparison would start outside the buffer.
    if (suffixLength > length || strcasecmp(absolute + length - suffixLength, cleanSuffix) != 0) {
        return;
    }
    const size_t prefixLength = length - suffixLength;
    // Used never exceeds the pool size, so the subtraction cannot wrap. A prefix that does not fit
    // whole is dropped, not cut.
    if (prefixLength + 1 > kSourceRootPoolSize - g_rootPoolUsed) {
        return;
    }
    std::memcpy(g_rootPool + g_rootPoolUsed, absolute, prefixLength);
    g_rootPool[g_rootPoolUsed + prefixLength] = '\0';
    g_rootPoolUsed += prefixLength + 1;
}

void ShortenSourcePath(const char* file, char* out, size_t size) {
    char clean[kSourcePathSize];
    Path::ToForwardSlashes(file ? file : "", clean, sizeof(clean));
    const char* shortened = clean;
    for (size_t at = 0; at < g_rootPoolUsed;) {
        const char* prefix = g_rootPool + at;
        const size_t length = std::strlen(prefix);
        // Prefixes are tried in the order they were registered and the first match wins, even if a
        // later one is longer. An empty prefix, stored when the suffix is the whole path, is
        // passed over because it would match every file and end the search.
        if (length > 0 && strncasecmp(clean, prefix, length) == 0) {
            shortened = clean + length;
            break;
        }
        at += length + 1;
    }
    String::Copy(out, shortened, size);
}

void ClearSourceRootsForTesting() {
    g_rootPoolUsed = 0;
}

}  // namespace Korvanta::Debug
