// The archive library's test hooks: its process-wide state rebuilt afresh
// between tests. No product code calls them.
#pragma once

// Runs the cleanup and clears the settings, so that the next call builds the
// state afresh. The handle table must be empty.
void ResetArchiveLibraryForTesting();
