// The points where archive work that lives with the writing code joins the
// record's lifetime: the removal of an archive's write-cache journal when a
// record with uncommitted changes ends. Until that code registers itself
// there is no journal, and nothing is removed.
#pragma once

// Removes the write-cache journal kept for the archive file of that name.
using WriteCacheBackupRemover = void (*)(const char* archiveFileName);

void SetWriteCacheBackupRemover(WriteCacheBackupRemover remover);
WriteCacheBackupRemover GetWriteCacheBackupRemover();
