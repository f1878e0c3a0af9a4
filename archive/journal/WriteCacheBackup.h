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
// or when one exists already. Sets the record's session floor to the tail.
bool SaveWriteCacheBackup(ArchiveRecord* archive);
// Checks the journal of the archive file (offsets from the file's start)
// and replays it; deleted after a replay or when it is not valid for this
// archive, kept when copying back failed. True when nothing was left to do.
// (Registered as the open calls' ReplayWriteCacheBackup.)
bool CheckAndReplayWriteCacheBackup(HArcFile* archiveFile);
void DeleteWriteCacheBackup(const char* archivePath);
