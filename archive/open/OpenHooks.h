// Where the writing code joins the open and file calls: the replay of an
// archive file's pending write-cache journal before the archive is opened,
// and the step that marks an archive as modified. Until the writing code
// registers, there is no journal to replay and no archive can be modified.
#pragma once

struct ArchiveRecord;
struct HArcFile;

// Checks and replays the journal kept for the archive file, then deletes it;
// a file opened for reading only is replayed through a write handle of the
// replayer's own. False when a journal is there and could not be replayed.
using WriteCacheReplayer = bool (*)(HArcFile* archiveFile, bool fileWritable);
// Prepares a writable archive for modification; false when it cannot be.
using ArchiveChangeBeginner = bool (*)(ArchiveRecord* archive);

// Each may be null (the behaviour above).
void RegisterWriteCacheReplayer(WriteCacheReplayer replayer);
void RegisterArchiveChangeBeginner(ArchiveChangeBeginner beginner);
WriteCacheReplayer GetWriteCacheReplayer();
ArchiveChangeBeginner GetArchiveChangeBeginner();

// The calls, through what is registered: nothing replayed (true), and no
// modification possible (false).
bool ReplayWriteCacheBackup(HArcFile* archiveFile, bool fileWritable);
bool BeginArchiveChanges(ArchiveRecord* archive);
