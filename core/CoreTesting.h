// The runtime's test hooks: resets of its process-wide state and the seams
// tests replace. No product code calls them; a test that uses one puts the
// state back (or resets it) when it ends.
#pragma once

#include <cstdint>

namespace Korvanta::File {
// Forgets the base directory so the next use takes the bundle's folder again.
void ResetBaseDirectoryForTesting();

namespace FileStack_Throttle {
// Settings back to their defaults and the balance to 0.
void ResetForTesting();
}  // namespace FileStack_Throttle
}  // namespace Korvanta::File

// Units of this size and buffer alignment (a power of two) for the records
// the unit-aligning layer opens from now on; 0, 0 restores the defaults.
void SetIOAlignUnitGeometryForTesting(uint32_t unitSize, uint32_t bufferAlignment);

namespace Korvanta::Log {
// Cleanup, then a fresh, not yet started log. For tests only.
void ResetForTesting();
// The folder the channels default to in place of the folder that holds the
// application bundle; kept across ResetForTesting, null goes back to the
// bundle's. For test programs, which must not log into the tree they run from.
void SetDefaultDirectoryForTesting(const char* directory);
}  // namespace Korvanta::Log

namespace Korvanta::Debug {
void ClearSourceRootsForTesting();
// Puts every process-wide part of the fatal-error state back as at start-up
// (handlers, configuration, callback, hooks, record and guards). For tests.
void ResetFatalErrorStateForTesting();

namespace Internal {
void ResetHandlersForTesting();
void ResetReportFileForTesting();
void ResetRecordForTesting();
void ForgetProcessFactsForTesting();
}  // namespace Internal
}  // namespace Korvanta::Debug

namespace Korvanta::Registry {
// Forgets the cache, the loaded files and the corrupt files, for tests.
void ResetForTesting();
// Called after a file's new content is written and synced, just before it
// replaces the old file; for tests that end the process there.
void SetBeforeReplaceHookForTesting(void (*hook)());
}  // namespace Korvanta::Registry

namespace Korvanta::Sys {
// Forgets every kept processor fact. For tests only; no other thread may be
// asking for processor facts meanwhile.
void ResetCachesForTesting();
}  // namespace Korvanta::Sys

namespace Korvanta::Time {
// Forgets the calibration so the next clock call recalibrates from the
// current clock source. For tests that replace the source.
void ResetCalibrationForTesting();
}  // namespace Korvanta::Time
