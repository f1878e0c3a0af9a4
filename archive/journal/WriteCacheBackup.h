// The write-cache journal: before an archive is first modified, its header
// and the tail that the write-back overwrites (the special files and tables)
// are saved next to it under "<archive path>.writeCacheBackup"; a writable
// open that finds a valid journal for the archive copies them back.
#pragma once

#include <cstdint>

struct ArchiveRecord;
struct HArcFile;

constexpr const char* kWriteCacheBackupSuffix = ".writeCacheBackup";
constexpr uint32_t kJournalHeadSize = 24;

// Saves and syncs the journal; false (no journal left) when it could not,
// or when one exists already. Sets the record's session floor to the tail
// and keeps the journal open and locked in the record until it ends.
// throughFileEnd keeps the bytes behind the archive as well (an archive
// opened for changes; a new archive's file holds nothing of the past).
bool SaveWriteCacheBackup(ArchiveRecord* archive, bool throughFileEnd);
// Checks the journal of the archive file (offsets from the file's start)
// and replays it; deleted after a replay or when it is not valid for this
// archive, kept when copying back failed. A file opened for reading only
// is replayed through a write handle of this code's own; false, with the
// journal kept, when the file cannot be opened for writing and the archive
// has changed since the journal was saved. A journal whose lock a session
// holds (changes still under way, in this process or another) is left
// alone. True when nothing was left to do. (Registered as the open calls'
// replayer.)
bool CheckAndReplayWriteCacheBackup(HArcFile* archiveFile, bool fileWritable);
void DeleteWriteCacheBackup(const char* archivePath);
