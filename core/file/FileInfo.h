// Korvanta::File records shared by every caller of the file API: the file
// information record, directory entries, open-mode flags and path types, and
// the preallocation request.
#pragma once

#include <cstdint>

#include "core/time/Time.h"

namespace Korvanta::File {

// Path types answered by GetPathType and kept in FileInfo::m_type.
constexpr uint32_t kPathMissing = 0;
constexpr uint32_t kPathFile = 1;       // anything that is not a directory
constexpr uint32_t kPathDirectory = 2;

// FileInfo::m_attributes bits.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeFile = 0x20;       // set by path queries
constexpr uint32_t kAttributeDirectory = 0x40;  // set by path queries

// The answer of GetFileInfo and GetPathType; POSIX handles keep one inside.
struct FileInfo {
    const char* m_name;            // a handle's path; null for a path query
    uint64_t m_size;
    uint64_t m_size2;              // equal to m_size on disk; 0 for a streamed file
    uint32_t m_attributes;
    Time::Timestamp m_otherTime;   // the disk layer stores the modification time here too
    Time::Timestamp m_modificationTime;  // whole seconds on disk
    uint32_t m_type;               // kPathMissing, kPathFile or kPathDirectory
    uint8_t m_regularFile;         // path queries: 1 for a regular file
};

// Open-mode flags (the mode of Open; a handle keeps them).
constexpr uint32_t kOpenRead = 0x1;
constexpr uint32_t kOpenWrite = 0x2;
constexpr uint32_t kOpenShare = 0x4;         // a write open takes no exclusive lock; makes it read-write
constexpr uint32_t kOpenWriteFresh = 0x8;    // write; cached information re-read on every query
constexpr uint32_t kOpenNoCache = 0x40;      // bypass the system's file cache
constexpr uint32_t kOpenDeleteOnOpen = 0x80; // unlink right after opening
constexpr uint32_t kOpenTruncate = 0x100;
constexpr uint32_t kOpenAppend = 0x200;      // position at the end after opening
constexpr uint32_t kOpenCreate = 0x400;      // create, truncating an existing file
constexpr uint32_t kOpenExclusive = 0x800;   // fail when the file exists
constexpr uint32_t kOpenExisting = 0x1000;   // never create
constexpr uint32_t kOpenPreallocateFast = 0x2000;
constexpr uint32_t kOpenPreallocateSlow = 0x4000;

// Modes the system uses.
constexpr uint32_t kModeReadExisting = 0x1005;
constexpr uint32_t kModeReadWriteAppend = 0x207;
constexpr uint32_t kModeCreateReadWrite = 0x407;
constexpr uint32_t kModeCreateExclusive = 0xC07;
constexpr uint32_t kModeCreateLockFile = 0x403;
constexpr uint32_t kModeProbeWritable = 0x100A;
constexpr uint32_t kModeCopyOverwrite = 0x402;
constexpr uint32_t kModeCopyNew = 0xC02;

// SetFileInfo mask bits (FileStackRequest::m_setMask).
constexpr uint32_t kSetReadOnly = 0x4;
constexpr uint32_t kSetModificationTime = 0x10;

// Origins of SetPosition and SetSize.
constexpr int32_t kFromStart = 0;
constexpr int32_t kFromCurrent = 1;
constexpr int32_t kFromEnd = 2;

// The record handed to a ProcessDirFast callback for each entry.
struct DirEntry {
    const char* m_directory;  // the directory being listed, as the disk layer converted it
    const char* m_name;
    void* m_context;
    uint8_t m_isDirectory;    // is, or for a followed link leads to, a directory
};

// Answers false to stop the listing.
using DirCallback = bool (*)(const DirEntry* entry);

// PreallocationRequest::m_status values.
constexpr uint32_t kPreallocFailed = 1;
constexpr uint32_t kPreallocCreatedOnly = 2;
constexpr uint32_t kPreallocWritten = 3;
constexpr uint32_t kPreallocFast = 4;
constexpr uint32_t kPreallocCancelled = 5;

// Called after each chunk slow preallocation writes; false cancels.
using PreallocationProgress = bool (*)(uint64_t bytesDone, void* context);

struct PreallocationRequest {
    uint64_t m_size = 0;                       // the size the file is to have
    uint32_t m_status = kPreallocFailed;
    PreallocationProgress m_progress = nullptr;
    void* m_context = nullptr;
    int32_t m_chunkSize = 1000000;             // bytes per step of slow preallocation
};

}  // namespace Korvanta::File
