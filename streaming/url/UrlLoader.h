// The seam between the download interface and the machine's URL loading:
// what a response and a failure look like to the logic above, and the
// loader that carries requests (libcurl here; tests may install their own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "streaming/url/DownloadRequest.h"

namespace Korvanta::URL {

class ConnectionDelegate;

struct UrlResponse {
    bool isHttp = false;  // false: the response carries no HTTP status
    int32_t status = -1;
    std::vector<std::pair<std::string, std::string>> headers;  // as the server listed them
};

// Failures of the URL loading: the URL domain carries the codes below;
// failures of our own making (memory, a body over the cap) are outside it.
enum class UrlErrorDomain { None, Url, Other };

struct UrlError {
    UrlErrorDomain domain = UrlErrorDomain::None;
    int32_t code = 0;
};

namespace UrlErrorCode {
constexpr int32_t kUnknown = -1;
constexpr int32_t kBadUrl = -1000;
constexpr int32_t kTimedOut = -1001;
constexpr int32_t kUnsupportedUrl = -1002;
constexpr int32_t kCannotConnectToHost = -1004;
constexpr int32_t kNetworkConnectionLost = -1005;
constexpr int32_t kCannotFindHost = -1006;
constexpr int32_t kTooManyRedirects = -1007;
constexpr int32_t kNotConnectedToInternet = -1009;
constexpr int32_t kBadServerResponse = -1011;
constexpr int32_t kNoPermissionsToReadFile = -1102;
constexpr int32_t kSecureConnectionFailed = -1200;
constexpr int32_t kServerCertificateUntrusted = -1202;
}  // namespace UrlErrorCode

// What a synchronous load gives back: the whole body (when it came), the
// final response and the failure. A body that outgrew the request's own
// bound comes as the response alone, marked refused.
struct SyncOutcome {
    bool hasBody = false;
    bool bodyRefused = false;
    std::string body;
    UrlResponse response;
    UrlError error;
};

class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    // Runs the whole request on the calling thread, following redirects.
    virtual void LoadSynchronously(const UrlRequest& request, SyncOutcome* outcome) = 0;
    // Hands the request to the download thread, which reports to the
    // delegate and then destroys it. False (the delegate destroyed, no event)
    // when the request cannot be handed over.
    virtual bool LoadAsynchronously(const UrlRequest& request,
                                    std::unique_ptr<ConnectionDelegate> delegate) = 0;
};

// The loader in use: libcurl unless a test installed another.
UrlLoader& CurrentLoader();

// True when the escaped URL text parses as an absolute URL.
bool IsLoadableUrl(const std::string& url);

// Installs a loader for its lifetime and puts the previous one back.
class ScopedUrlLoader {
public:
    explicit ScopedUrlLoader(UrlLoader* loader);
    ~ScopedUrlLoader();
    ScopedUrlLoader(const ScopedUrlLoader&) = delete;
    ScopedUrlLoader& operator=(const ScopedUrlLoader&) = delete;

private:
    UrlLoader* m_previous;
};

}  // namespace Korvanta::URL
