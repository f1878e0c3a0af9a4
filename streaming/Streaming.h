// The streaming library's calls for the code above it: start-up and
// shutdown, the process-wide settings, the questions and make-local requests
// put to streamed files, and the one entry of every HTTP request with the
// description and events of a request. Code outside the streaming library
// includes only this; the queue stays opaque here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/file/CompletionCallback.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"

namespace Korvanta::Streaming {

class IQueue;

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

// ---------------------------------------------------------------------------
// HTTP requests: what a request asks and hears (a DownloadCallback) and the
// entry that runs it, synchronous on the caller's thread or asynchronous on
// the single download thread.

namespace Korvanta::URL {

enum class DownloadResult : int32_t {
    Success = 0,
    Failed = 1,
    TimedOut = 2,
    NotFound = 3,
    NotModified = 4,
    Aborted = 5,
    Forbidden = 6,
    HostNotFound = 7,
    ConnectionFailed = 8,
    Stopped = 9,
    BadRequest = 10,
};

// Inclusive byte range; {-1, -1} is the whole resource.
struct ByteRange {
    int64_t first;
    int64_t last;
};

// A "Cookie" header is sent only when both texts are set.
struct CookiePair {
    const char* name;
    const char* value;
};

using HeaderMap = std::map<std::string, std::string>;

// The largest body a request keeps in memory at once (a synchronous body, a
// whole small resource); larger ones fail instead of growing without bound.
constexpr size_t kMaxInMemoryBody = 256u * 1024 * 1024;

class DownloadCallback {
public:
    virtual ~DownloadCallback() = default;

    virtual const char* GetIfModifiedSince() { return nullptr; }
    virtual bool WantsBody() { return true; }
    virtual void OnLastModified(const char* /*value*/) {}
    virtual void OnContentLength(int64_t /*length*/) {}
    // The "Content-Range" header of a 2xx response, as the server sent it.
    virtual void OnContentRange(const char* /*value*/) {}
    virtual void OnResponseOk() {}
    virtual void OnStatusCode(int32_t /*status*/) {}
    virtual uint32_t GetTimeoutMs() { return 60000; }
    virtual ByteRange GetRange() { return {-1, -1}; }
    virtual const char* GetAuthorization() { return nullptr; }
    virtual const HeaderMap* GetHeaders() { return nullptr; }
    // Asked after every body chunk of an asynchronous request.
    virtual bool ShouldStop() { return false; }
    virtual bool IsSynchronous() { return false; }
    // The longest body a synchronous request of this callback takes; one
    // that outgrows a bound below the in-memory cap is not read further and
    // ends with Aborted, as a body OnData refuses does.
    virtual size_t GetMaxBodyLength() { return kMaxInMemoryBody; }
    // Blocks until OnFinished has run; called last by a synchronous request.
    virtual void WaitForCompletion() {}
    virtual const char* GetPostData() { return nullptr; }
    // Null means "text/html".
    virtual const char* GetContentType() { return nullptr; }
    // "POST" with post data, else "GET" when a body is wanted, else "HEAD".
    virtual const char* GetMethod();
    // Answered by derived classes; the download itself never asks it.
    virtual bool ReservedFlag() { return false; }
    virtual CookiePair GetCookie() { return {nullptr, nullptr}; }
    virtual bool DisableCookieHandling() { return false; }
    // A body chunk; false aborts the request.
    virtual bool OnData(const uint8_t* data, int32_t length) = 0;
    // Called exactly once for every request that was started.
    virtual void OnFinished(DownloadResult result) = 0;
};

// True when the request was started asynchronously, or when a synchronous
// one ended with Success. When it answers false before the request reached
// the loader (bad URL, bad range, no hand-over), no event comes at all.
bool DownloadURL(const char* url, DownloadCallback* callback);

// curl_global_init, once per process; for callers that run libcurl
// transfers of their own.
void EnsureCurlInitialized();

}  // namespace Korvanta::URL
