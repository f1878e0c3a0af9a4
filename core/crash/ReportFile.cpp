// The report file: its name from the stamp and kind in the "Errors" folder,
// created private (0600), never through a link and never over an older
// report, and its header; then the default handlers that fill it and start
// the "Error Reporter" on it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/CoreTesting.h"
#include "core/crash/FatalError.h"
#include "core/crash/FatalErrorState.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "core/sys/Names.h"
#include "platform/TrustedLaunch.h"

namespace Korvanta::Debug {
namespace {

// Creates a report file, writes its opening blocks and tracks whether a report is under way.
// CrashReportMain drives the sequence: it raises the progress count, has FileLogWriter::Open
// create and head the file, writes the report body, closes the descriptor and lowers the count.
// Open also records the path in g_lastReportPath, from which LaunchErrorReporter takes its
// argument, so the launch belongs after the report. One static writer and static text buffers
// serve every report, so a second Open redirects the writer the first one returned.
constexpr size_t kProjectHeaderSize = 20480;
// Reports of one second: "<stamp> <kind>.txt", then "<stamp> <kind> 2.txt" and on.
constexpr int32_t kMaxSameSecondReports = 100;

FileLogWriter g_reportWriter;
char g_lastReportPath[1024];
std::atomic<ReportHeaderCallback> g_headerCallback{nullptr};
std::atomic<int32_t> g_headerBusy{0};
// Static rather than local, which keeps 20 KB off the stack of the thread that is reporting.
char g_projectHeader[kProjectHeaderSize];

std::atomic<int32_t> g_reportsInProgress{0};
std::atomic<bool> g_reportInProgress{false};

// Creates the report file; -1 when no name of the second is free or the
// folder refuses it.
int CreateReportFile(const char* folder, const char* stamp, const char* kind, char* path, size_t pathSize) {
    // The first attempt has no number and the second is numbered 2: "<stamp> Crash.txt", "<stamp>
    // Crash 2.txt", up to "<stamp> Crash 100.txt".
    for (int32_t attempt = 1; attempt <= kMaxSameSecondReports; ++attempt) {
        char name[256];
        if (attempt == 1) {
            Format(name, sizeof(name), "%s %s.%s", stamp, kind, "txt");
        } else {
            Format(name, sizeof(name), "%s %s %d.%s", stamp, kind, attempt, "txt");
        }
        Path::Join(path, pathSize, folder, name);
        // O_CREAT with O_EXCL makes the existence test and the creation one step, and an existing
        // name, even a dangling link, fails with EEXIST. O_CLOEXEC keeps the descriptor out of
        // programs started later.
        const int descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another attempt. Other failures, such as a missing folder or
        // denied access, would recur for each number, so they return -1 at once.
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    return -1;
}

}  // namespace

// Returns null when the record has no work area or no errors folder, or when no file could be
// created. The result points to the shared static writer: the caller must not delete it, but must
// close its descriptor, as CrashReportMain does.
FileLogWriter* FileLogWriter::Open(const char* kind, const char* callerText, FatalErrorRecord* record) {
    if (record == nullptr || record->m_work == nullptr || record->m_work->m_errorsFolder[0] == '\0') {
        return nullptr;
    }
    const FatalWorkArea* work = record->m_work;
    char path[1024];
    const int descriptor =
        CreateReportFile(work->m_errorsFolder, work->m_stamp, kind ? kind : " Log", path, sizeof(path));
    if (descriptor < 0) {
        return nullptr;
    }
    g_reportWriter.SetDescriptor(descriptor);
    const CrashReporterConfiguration& config = ProcessCrashConfiguration();
    char headerLine[128];
    Format(headerLine, sizeof(headerLine), "%s: %s (build %d)", config.m_productName, config.m_buildKind,
           config.m_buildNumber);
    WriteReportHeader(kHeaderAll, &g_reportWriter, headerLine, record);
    WriteCrLfText(descriptor, callerText);
    if (const ReportHeaderCallback callback = Internal::HeaderCallback()) {
        // Emptied first, so text from an earlier report cannot be written again if the callback
        // returns true without filling the buffer.
        g_projectHeader[0] = '\0';
        if (callback(g_projectHeader, sizeof(g_projectHeader)) && g_projectHeader[0] != '\0') {
            WriteCrLfText(descriptor, g_projectHeader);
        }
    }
    Internal::SetLastReportPath(path);
    return &g_reportWriter;
}

void WriteReportHeader(uint32_t options, ILogWriter* writer, const char* text, FatalErrorRecord* record) {
    // The claim lets one header be written at a time; a call that finds it taken returns without
    // writing anything.
    Internal::BusyClaim claim(g_headerBusy);
    if (!claim.Claimed() || writer == nullptr) {
        return;
    }
    // Zero, or any bit shared with kHeaderAll, selects all five sections.
    if (options == 0 || (options & kHeaderAll)) {
        options = kHeaderText | kHeaderApp | kHeaderTime | kHeaderUser | kHeaderComputer;
    }
    WriteSeparatorLine(writer, '=', true);
    if ((options & kHeaderText) && text != nullptr && text[0] != '\0') {
        writer->WriteLine("%s", text);
        writer->WriteLine("%s", "");
    }
    char value[256];
    if (options & kHeaderApp) {
        // Prefers the name already held in the record's work area; GetBundlePaths may need a live
        // lookup if no snapshot was taken.
        if (record != nullptr && record->m_work != nullptr) {
            String::Copy(value, record->m_work->m_bundleName, sizeof(value));
        } else {
            GetBundlePaths(nullptr, 0, value, sizeof(value), nullptr, 0);
        }
        // Labels are padded to ten characters so the values line up: "App:" gets six spaces and
        // "Computer:" gets one.
        writer->WriteLine("%-10s%s", "App:", value[0] ? value : Sys::kUnknownName);
    }
    if (options & kHeaderTime) {
        FormatFileStamp(value, sizeof(value));
        writer->WriteLine("%-10s%s", "Time:", value);
    }
    if (options & kHeaderUser) {
        writer->WriteLine("%-10s%s", "User:", CopyUserName(value, sizeof(value)) ? value : Sys::kUnknownName);
    }
    if (options & kHeaderComputer) {
        writer->WriteLine("%-10s%s",
                          "Computer:", CopyMachineName(value, sizeof(value)) ? value : Sys::kUnknownName);
    }
    WriteSeparatorLine(writer, '-', true);
}

// Takes the same arguments as the header callback that Open calls, and returns true so that the
// text is used.
bool WriteProjectHeader(char* buffer, size_t size) {
    const CrashReporterConfiguration& config = ProcessCrashConfiguration();
    Format(buffer, size, "Project: %d\nBuild: %d\nProject Name: %s\n\n", config.m_projectNumber,
           config.m_buildNumber, config.m_productName);
    return true;
}

void SetReportHeaderCallback(ReportHeaderCallback callback) {
    g_headerCallback.store(callback, std::memory_order_release);
}

// Points at the static buffer itself: empty until a report has been opened, and overwritten by
// later ones.
const char* LastReportPath() {
    return g_lastReportPath;
}

// ---- Reports in progress ---------------------------------------------------

int32_t AcquireSuspendedThreads() {
    // This moves a flag and a counter; no thread is stopped here. Acquire gives 1 and raises the
    // flag, AddReportInProgress gives 2, one release leaves 1 with the flag still up, and the next
    // reaches 0 and lowers it.
    g_reportInProgress.store(true, std::memory_order_release);
    return g_reportsInProgress.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t ReleaseSuspendedThreads() {
    const int32_t now = g_reportsInProgress.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now <= 0) {
        g_reportInProgress.store(false, std::memory_order_release);
    }
    return now;
}

// Raises the count without raising the flag, so on its own it does not make IsReportInProgress
// true. Each call still needs its own release.
void AddReportInProgress() {
    g_reportsInProgress.fetch_add(1, std::memory_order_acq_rel);
}

bool IsReportInProgress() {
    return g_reportInProgress.load(std::memory_order_acquire);
}

// ---- Default handlers ------------------------------------------------------

void CrashReportMain(FatalErrorRecord* record) {
    AcquireSuspendedThreads();
    const bool crash = record->m_registers != nullptr && record->m_registers->m_crashFlag != 0;
    const char* criticalText = record->m_work ? record->m_work->m_criticalText : "";
    if (FileLogWriter* writer = FileLogWriter::Open(crash ? "Crash" : "Error", criticalText, record)) {
        WriteCrashReport(kReportAll | 0x40000, writer, crash ? 0 : 2, record->m_registers);
        close(writer->Descriptor());
        // The shared writer outlives this report, and the system may reuse the closed number for
        // another file, so the writer must not keep it.
        writer->SetDescriptor(FileLogWriter::kNoDescriptor);
    }
    ReleaseSuspendedThreads();
}

void LaunchErrorReporter(FatalErrorRecord* record) {
    const CrashReporterConfiguration& config = ProcessCrashConfiguration();
    // Nothing is started without a work area, a configured reporter, or a recorded report path to
    // hand over.
    if (record->m_work == nullptr || config.m_reporterPath[0] == '\0' || g_lastReportPath[0] == '\0') {
        return;
    }
    Platform::LaunchTrustedProgram(config.m_reporterPath, g_lastReportPath);
}

namespace Internal {

ReportHeaderCallback HeaderCallback() {
    return g_headerCallback.load(std::memory_order_acquire);
}

void SetLastReportPath(const char* path) {
    String::Copy(g_lastReportPath, path, sizeof(g_lastReportPath));
}

void ResetReportFileForTesting() {
    g_lastReportPath[0] = '\0';
    g_headerCallback.store(nullptr, std::memory_order_release);
    g_headerBusy.store(0, std::memory_order_release);
    g_reportsInProgress.store(0, std::memory_order_release);
    g_reportInProgress.store(false, std::memory_order_release);
}

}  // namespace Internal

}  // namespace Korvanta::Debug
