// The process-wide parts of the fatal-error state that several of its files
// share; not for use outside core/crash.
#pragma once

#include "core/crash/FatalError.h"

namespace Korvanta::Debug::Internal {

CrashReporterConfiguration& MutableConfiguration();
ReportHeaderCallback HeaderCallback();
void SetLastReportPath(const char* path);

void ResetHandlersForTesting();
void ResetReportFileForTesting();
void ResetRecordForTesting();
void ForgetProcessFactsForTesting();

}  // namespace Korvanta::Debug::Internal
