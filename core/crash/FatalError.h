// Korvanta::Debug fatal errors: the reporter configuration, the one
// process-wide fatal-error record, the fatal-error sequence with its table
// of handlers, the default handlers that write a report into the "Errors"
// folder and start the "Error Reporter", and hardware-exception handling.
// The sequence takes no lock and allocates nothing, since it runs while the
// rest of the process is stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crash/CrashReport.h"
#include "core/error/ErrorKind.h"
#include "platform/CrashSignals.h"

namespace Korvanta::Debug {

struct CrashReporterConfiguration {
    char m_reporterPath[1024];  // the "Error Reporter" program; "" starts none
    char m_bundleFolder[1024];  // the folder that holds the application bundle
    char m_productName[64];
    char m_buildKind[64];  // such as "Release"
    int32_t m_projectNumber;
    int32_t m_buildNumber;
};

// Texts built during the sequence.
struct FatalWorkArea {
    char m_errorLine[128];
    char m_title[128];
    char m_criticalText[2048];
    char m_bundlePath[1024];
    char m_bundleFolder[1024];
    char m_bundleName[64];
    char m_stamp[64];
    char m_errorsFolder[1024];
};
static_assert(sizeof(FatalWorkArea) == 5504);

struct FatalErrorRecord {
    int32_t m_reserved;      // always 0
    const char* m_location;  // an assertion's source file, or "short exception"
    int32_t m_mode;          // 0
    int32_t m_line;          // -1 for hardware exceptions
    uint32_t m_kind;         // kErrorKindFatalException or kErrorKindAssertionFailure
    uint8_t m_flag;          // 0
    int32_t m_exitCode;      // the status the process ends with
    const char* m_message;   // exception description or failed expression
    RegisterDump* m_registers;
    FatalWorkArea* m_work;
};

// ---- Configuration ---------------------------------------------------------

// ((1900 + a mod 100) x 100 + b mod 10) x 100 + 11.
int32_t ComputeProjectNumber(int32_t a, int32_t b);

// Zeroes the configuration, copies the product name (63 characters) and the
// numbers, stores the folder of the main bundle and, when it exists, the
// executable of "Aldermoor.app/Contents/Resources/Error Reporter.app" beside
// the main bundle as the reporter.
void ConfigureCrashReporter(CrashReporterConfiguration* config, const char* productName,
                            int32_t projectNumber, int32_t buildNumber);
// Clears reporterPath (1024 bytes), then takes the executable of the first
// named bundle in the folder whose file exists.
void FindFirstBundle(char* reporterPath, const char* const* names, size_t count, const char* folder);
// The first call copies the configuration, installs the exception handling
// (InstallExceptionPort), sets the report-header callback and adds the
// default handlers; later calls change nothing (use SetReporterConfiguration).
void InstallExceptionHandling(const CrashReporterConfiguration* config);
// Copies only reporterPath.
void SetReporterConfiguration(const CrashReporterConfiguration* config);
void InstallCrashReporter(const char* productName, const char* buildKind, int32_t projectNumber,
                          int32_t buildNumber);
// InstallCrashReporter with "Release" and projectNumber / 10 x 10 + 1.
void InstallReleaseCrashReporter(const char* productName, int32_t projectNumber, int32_t buildNumber);
// The process-wide configuration.
const CrashReporterConfiguration& ProcessCrashConfiguration();

// Installs the fault handlers and their handler thread unless the user
// default "DisableExceptionHandler" is true; false when they are not
// installed (disabled, or a part could not be had).
bool InstallExceptionPort();
constexpr const char kDisableExceptionHandlerKey[] = "DisableExceptionHandler";

// ---- Handlers --------------------------------------------------------------

using FatalHandler = void (*)(FatalErrorRecord* record);
using FatalFilter = bool (*)(FatalErrorRecord* record);
constexpr size_t kMaxFatalHandlers = 15;

// False when the 15 entries are in use.
bool AddFatalHandler(FatalHandler handler, FatalFilter filter);
bool AddFatalHandlerAlways(FatalHandler handler);
// CrashReportMain, an empty handler, LaunchErrorReporter.
void AddDefaultFatalHandlers();
size_t FatalHandlerCount();
bool AlwaysFilter(FatalErrorRecord* record);
// True when the record's location and line are those of the record it was
// last given; otherwise remembers them and answers false. Nothing registers it.
bool SameLocationFilter(FatalErrorRecord* record);

// Hook slots; nothing in this system sets them.
enum FatalHook : size_t { kHookClaim, kHookBefore, kHookAfterTitle, kHookAfterLine, kHookSpare, kHookCount };
using FatalHookFunction = bool (*)(FatalErrorRecord* record);
void SetFatalHook(FatalHook slot, FatalHookFunction hook);

// ---- The sequence ----------------------------------------------------------

// The record with its work area zeroed and kind, line -1, exit code 1 and
// flag 0 set; null when another fatal error holds it.
FatalErrorRecord* BeginFatalError(uint32_t kind);
void EndFatalError(FatalErrorRecord* record);
// False when another sequence runs, true when the claim hook took the error;
// otherwise runs the handlers and ends the process with the exit code.
bool FatalError(FatalErrorRecord* record);
bool RaiseFatalError(uint32_t kind, const char* location, int32_t line, const char* message, int32_t reserved,
                     int32_t exitCode);

// The exception numbers of the fault mapping.
constexpr int32_t kExcBadAccess = 1;
constexpr int32_t kExcBadInstruction = 2;
constexpr int32_t kExcArithmetic = 3;
constexpr int32_t kKernInvalidAddress = 1;
constexpr int32_t kKernProtectionFailure = 2;
constexpr int32_t kKernMemoryError = 10;
constexpr int32_t kExcI386Invop = 1;
constexpr int32_t kExcI386Gpflt = 13;
constexpr int32_t kExcI386Alignflt = 17;

struct ExceptionCodes {
    int32_t m_exception;
    int64_t m_codes[2];
    uint32_t m_count;
};
// A fault as the exception it stands for: SIGSEGV and SIGBUS a bad access
// with its kind and the address, SIGILL a bad instruction, SIGFPE an
// arithmetic fault with its sub-code second.
ExceptionCodes ExceptionFromSignal(int32_t signal, int32_t code, uint64_t address);
// The description text, at most 255 characters.
void DescribeException(char* out, size_t size, int32_t exception, const int64_t* codes, uint32_t codeCount);
// Handles a fault on the handler thread: stops the other threads, dumps the
// faulting thread's registers, runs the sequence and ends the process with 1.
[[noreturn]] void HandleMachException(const Platform::CrashEvent& event);

// ---- Texts and the report file ---------------------------------------------

void FormatErrorLine(FatalErrorRecord* record);
void FormatCriticalErrorText(FatalErrorRecord* record);
// Local time as "%04d-%02d-%02d %02d.%02d.%02d".
void FormatFileStamp(char* buffer, size_t size);
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Header option bits; 0 or kHeaderAll mean all.
constexpr uint32_t kHeaderAll = 0x1;
constexpr uint32_t kHeaderText = 0x2;
constexpr uint32_t kHeaderApp = 0x4;
constexpr uint32_t kHeaderTime = 0x8;
constexpr uint32_t kHeaderComputer = 0x10;
constexpr uint32_t kHeaderUser = 0x20;
void WriteReportHeader(uint32_t options, ILogWriter* writer, const char* text, FatalErrorRecord* record);
// "Project: %d\n", "Build: %d\n", "Project Name: %s\n" and an empty line.
bool WriteProjectHeader(char* buffer, size_t size);
using ReportHeaderCallback = bool (*)(char* buffer, size_t size);
void SetReportHeaderCallback(ReportHeaderCallback callback);
// The path of the last report written; "" when none.
const char* LastReportPath();

// The default handlers.
void CrashReportMain(FatalErrorRecord* record);
void LaunchErrorReporter(FatalErrorRecord* record);
// Reports in progress: each answers the new count.
int32_t AcquireSuspendedThreads();
int32_t ReleaseSuspendedThreads();
void AddReportInProgress();
bool IsReportInProgress();

// ---- Facts of the process --------------------------------------------------

// Any of the three buffers may be null. Empty texts when there is no bundle.
void GetBundlePaths(char* path, size_t pathSize, char* name, size_t nameSize, char* folder,
                    size_t folderSize);
bool GetExecutablePath(char* buffer, size_t size, const char* bundle);
bool CopyMachineName(char* buffer, size_t size);
bool CopyUserName(char* buffer, size_t size);
// Reads the bundle paths, names and the local time offset ahead of a crash,
// when reading them may still take locks; the sequence then uses these.
void SnapshotProcessFacts();

}  // namespace Korvanta::Debug
