// Streaming's public face: start-up and shutdown, the process-wide
// settings, and the questions and make-local requests that the archive
// library and the setup application put to streamed files.
#pragma once

#include <cstdint>

#include "core/file/CompletionCallback.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "streaming/queue/BasicQueue.h"

namespace Korvanta::Streaming {

struct StreamingGlobals {
    static void SetBlockSize(int32_t blockSize);
    static int32_t GetBlockSize();
    static void SetFlushOnClose(bool flush);
    static bool GetFlushOnClose();
};

// Whether streaming runs: the core's IsStreamingInitialized (StreamingServices.h).

// The manifest from a path or an "http://" URL; base directory (or, for a
// manifest file, its folder) for the streamed files' local paths; the queue
// to use (or the process-wide one); where to keep a copy of the manifest
// for when it cannot be loaded. The working folder is not changed.
bool InitializeStreaming(const char* manifest, const char* baseDirectory, IQueue* queue,
                         const char* fallbackManifest);
void ShutdownStreaming();
// Pause, Resume and ProcessAll (served on the calling thread) of the queue
// in use; nothing while streaming has none.
void PauseStreamingQueue();
void ResumeStreamingQueue();
void ProcessStreamingQueue();
// Shutdown, then every streamed handle still open becomes an orphan that its
// Close frees.
void ShutdownStreamingAndCloseFiles();

// Queries by path; paths that are not streamed answer as local.
bool IsStreamedFile(const char* path);
bool GetStreamedFileSize(const char* path, int64_t* size);
bool IsStreamedRangeLocalByPath(const char* path, int64_t offset, int64_t length);
int64_t GetLocalBytesInRangeByPath(const char* path, int64_t offset, int64_t length);
bool MakeRangeRemoteByPath(const char* path, int64_t offset, int64_t length);

// Forgets a streamed file that must be fetched afresh (a download that was
// refused): its backing store is closed and the local file is removed with
// its partial state, so that the next open finds nothing local. No handle
// of the file may be in use. False when the path is not streamed or a file
// could not be removed.
bool DropStreamedFile(const char* path);

// Queries and requests by handle of the streaming layer.
bool IsRangeLocal(File::FileHandle* handle, int64_t offset, int64_t length);
int64_t GetLocalBytesInRange(File::FileHandle* handle, int64_t offset, int64_t length);
int64_t GetLocalBytesOfFile(File::FileHandle* handle);
bool MakeRangeRemote(File::FileHandle* handle, int64_t offset, int64_t length);
// True only when the range became local (or the file is not streamed).
// Status out: 0 complete, 1 missing or abandoned, 2 failed, 3 no request.
bool MakeRangeLocalSync(File::FileHandle* handle, int64_t offset, int64_t length, int32_t* status,
                        int32_t priority);
bool MakeRangeLocalAsync(File::FileHandle* handle, int64_t offset, int64_t length,
                         CompletionCallback* callback, int32_t priority);

// How long a synchronous make-local request waits in all before it is
// abandoned (four hours unless changed).
void SetMakeLocalWaitLimitMs(uint64_t milliseconds);
uint64_t GetMakeLocalWaitLimitMs();

}  // namespace Korvanta::Streaming
