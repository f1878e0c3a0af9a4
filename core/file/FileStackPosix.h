// The disk layer of the file stack (the table FileStack_Posix, declared in
// core/file/FileStack.h) and its settings: the exclusive lock on write
// opens, and the owner that new folders are handed to when the process runs
// as root.
#pragma once

#include <cstdint>

#include "core/file/FileHandle.h"

namespace Korvanta::File {

// While on, a write open (0x2) without the share bit (0x4) takes an
// exclusive non-blocking advisory lock on its descriptor, before any
// truncation, and fails with code 4 and "Posix Open" when another holder has
// it. The switch belongs to the calling thread: other threads' opens never
// see it. Answers the previous value.
bool SetExclusiveLocking(bool on);
bool LockingEnabled();

// The user that folders the disk layer creates are handed to while the
// process runs with effective user id 0 (the user who asked for the elevated
// run); kNoDirectoryOwner (the default) keeps them root's. The program sets
// it; the group is left alone.
constexpr int64_t kNoDirectoryOwner = -1;
void SetNewDirectoryOwner(int64_t uid);
int64_t GetNewDirectoryOwner();

namespace FileStack_Posix {

// flock(LOCK_EX | LOCK_NB) on the descriptor.
bool LockExclusive(int descriptor);
// Creates one folder (0755); an existing folder counts as made, anything
// else in its place does not. With exactMode the folder gets 0755 whatever
// the process's file-creation mask. Sets the error code on failure (11 when
// the disk is full).
bool MakeDirectory(const char* path, bool exactMode);
// Re-reads the handle's information from its descriptor when it is stale or
// the handle was opened with 0x8.
void RefreshFileInfo(FileHandle* handle);
// MakeDirectory without the error state: for crash reporting, which must not
// disturb the state it reports.
bool MakeDirectoryIfMissing(const char* path);

}  // namespace FileStack_Posix

}  // namespace Korvanta::File
