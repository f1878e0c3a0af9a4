// Shared pieces of the crash tests: a writer that keeps its lines, and a
// guard that puts the process-wide fatal-error state back.
#pragma once

#include <string>
#include <vector>

#include "core/CoreTesting.h"
#include "core/crash/FatalError.h"
#include "core/log/FileLogWriter.h"

namespace KvCrashTest {

class LinesWriter : public Korvanta::Debug::ILogWriter {
public:
    void WriteLine(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    std::string Text() const;  // the lines joined with "\n"
    std::vector<std::string> m_lines;
};

// Fresh fatal-error state for the test and again afterwards.
class FatalStateGuard {
public:
    FatalStateGuard() { Korvanta::Debug::ResetFatalErrorStateForTesting(); }
    ~FatalStateGuard() { Korvanta::Debug::ResetFatalErrorStateForTesting(); }
    FatalStateGuard(const FatalStateGuard&) = delete;
    FatalStateGuard& operator=(const FatalStateGuard&) = delete;
};

// InstallExceptionHandling with "DisableExceptionHandler" set in a user
// defaults store of its own, so that the test process keeps its own fault
// handlers.
void InstallWithoutFaultHandlers(const Korvanta::Debug::CrashReporterConfiguration& config);

}  // namespace KvCrashTest
