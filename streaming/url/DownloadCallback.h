// Korvanta::URL::DownloadCallback: the description of one HTTP request
// (method, body, headers, range, time-out, cookie, synchronous or not) and
// the sink of its events, with the results a request can end with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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

}  // namespace Korvanta::URL
