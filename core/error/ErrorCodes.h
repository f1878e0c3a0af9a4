// The code words of the core file layer and the origin numbers that error
// records carry (which component reported them).
#pragma once

#include <cstdint>

namespace Korvanta::File {

// Codes the core file layer stores in the per-thread code word. The archive
// library stores its own archive error codes in the same word.
enum ErrorCode : int32_t {
    kErrorNotFound = 2,       // the path names a directory, or a copy's source cannot be opened
    kErrorCannotCreate = 3,   // a lock file or a new archive
    kErrorOpenFailed = 4,     // open failed, or the file is locked by another process
    kErrorNoProgress = 6,     // write() returned 0
    kErrorEndOfFile = 7,      // read() returned 0
    kErrorFileOperation = 8,  // a file operation failed
    kErrorUnsupported = 9,    // unsupported operation, or slow preallocation failed
    kErrorRange = 10,         // range error
    kErrorDiskFull = 11,      // no space left on the device (ENOSPC)
};

// A failed system call stores errno + kSystemErrorBase.
constexpr int32_t kSystemErrorBase = 100;
inline int32_t SystemErrorCode(int systemError) {
    return systemError + kSystemErrorBase;
}

// Origin numbers of error records.
enum ErrorOrigin : int32_t {
    kOriginCoreFile = 1,       // POSIX operations, preallocation, alignment layer, working directory
    kOriginLockFiles = 2,      // lock files of the streaming storage
    kOriginArchive = 4,        // archive library
    kOriginStreaming = 20,     // streaming layer, manifests, start-up, download MD5 checks
    kOriginHttpRange = 21,     // HTTP range reads of streaming storage
    kOriginPartialFiles = 22,  // partial files of streaming storage
};

}  // namespace Korvanta::File
