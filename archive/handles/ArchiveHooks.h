// The points where archive work that lives with the writing code joins the
// record's lifetime: the removal of an archive's write-cache journal when a
// record with changes ends, after rolling them back when they were
// discarded. Until that code registers itself there is no journal, and
// nothing is removed.
#pragma once

// Removes the write-cache journal kept for the archive file of that name;
// with rollBack, the saved bytes are first copied back into the file.
using WriteCacheBackupRemover = void (*)(const char* archiveFileName, bool rollBack);

void SetWriteCacheBackupRemover(WriteCacheBackupRemover remover);
WriteCacheBackupRemover GetWriteCacheBackupRemover();
