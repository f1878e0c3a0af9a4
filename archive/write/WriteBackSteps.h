// The steps of writing an archive's changes back, and a hook called after
// each: tests stop a process there (or fail the step) to show that every
// state the file can be left in opens as the old archive or the new one.
#pragma once

#include <cstdint>

enum class WriteBackStep : uint32_t {
    kJournalSaved = 1,  // the journal is on disk, the archive untouched
    kMagicZeroed,       // the header no longer reads as an archive
    kFileAdded,         // a new file's data are in the archive file
    kSpecialFilesWritten,
    kTablesWritten,
    kDataSynced,  // data and tables flushed, file size set
    kHeaderWritten,
    kHeaderSynced,
};

// False fails the write-back at that step.
using WriteBackStepHook = bool (*)(WriteBackStep step);

// Null removes the hook; answers the one it replaces.
WriteBackStepHook SetWriteBackStepHook(WriteBackStepHook hook);
// True without a hook.
bool NoteWriteBackStep(WriteBackStep step);
