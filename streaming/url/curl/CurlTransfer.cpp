// libcurl options and callbacks of one transfer. Headers are collected per
// response and cleared at every status line, so a redirect's headers never
// reach the callback; the response is reported at the first body byte.
#include "streaming/url/curl/CurlTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace Korvanta::URL {

namespace {

// Bounds what a server can make us keep of its headers.
constexpr size_t kMaxResponseHeaders = 256;
constexpr long kReceiveBufferSize = 512L * 1024;

std::string Trim(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    return std::string(begin, end);
}

size_t OnHeaderLine(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<CurlTransfer*>(context);
    size_t length = size * count;
    const char* end = buffer + length;
    if (length >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0) {
        transfer->response.headers.clear();
        return length;
    }
    const char* colon = static_cast<const char*>(std::memchr(buffer, ':', length));
    if (colon != nullptr && transfer->response.headers.size() < kMaxResponseHeaders) {
        transfer->response.headers.emplace_back(Trim(buffer, colon), Trim(colon + 1, end));
    }
    return length;
}

size_t OnBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<CurlTransfer*>(context);
    size_t length = size * count;
    if (transfer->synchronous) {
        const size_t limit = std::min(transfer->request.maxBodyLength, kMaxInMemoryBody);
        if (length > limit - transfer->body.size()) {
            (limit < kMaxInMemoryBody ? transfer->overLimit : transfer->overCap) = true;
            return 0;
        }
        transfer->body.append(buffer, length);
        return length;
    }
    if (!transfer->responded) {
        transfer->responded = true;
        transfer->TakeStatus();
        if (!transfer->delegate->DidReceiveResponse(transfer->response)) {
            transfer->ended = true;
            return 0;
        }
    }
    // curl hands over at most CURL_MAX_WRITE_SIZE bytes at once; split
    // anyway so a length never exceeds what the callback's type holds.
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    while (length > 0) {
        size_t piece = std::min<size_t>(length, std::numeric_limits<int32_t>::max());
        if (!transfer->delegate->DidReceiveData(bytes, static_cast<int32_t>(piece))) {
            transfer->cancelled = true;
            return 0;
        }
        bytes += piece;
        length -= piece;
    }
    return size * count;
}

}  // namespace

void EnsureCurlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UrlError UrlErrorOfCurl(CURLcode code, long osErrno) {
    using namespace UrlErrorCode;
    int32_t mapped;
    switch (code) {
        case CURLE_OK:
            return {};
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_WRITE_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_FILESIZE_EXCEEDED:
            return {UrlErrorDomain::Other, 0};
        case CURLE_OPERATION_TIMEDOUT:
            mapped = kTimedOut;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            mapped = kCannotFindHost;
            break;
        case CURLE_COULDNT_CONNECT:
            mapped = (osErrno == ENETUNREACH || osErrno == ENETDOWN || osErrno == EHOSTUNREACH)
                         ? kNotConnectedToInternet
                         : kCannotConnectToHost;
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            mapped = kNetworkConnectionLost;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            mapped = kTooManyRedirects;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            mapped = kUnsupportedUrl;
            break;
        case CURLE_URL_MALFORMAT:
            mapped = kBadUrl;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            mapped = kServerCertificateUntrusted;
            break;
        case CURLE_SSL_CONNECT_ERROR:
            mapped = kSecureConnectionFailed;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_BAD_CONTENT_ENCODING:
            mapped = kBadServerResponse;
            break;
        default:
            mapped = kUnknown;
            break;
    }
    return {UrlErrorDomain::Url, mapped};
}

CurlTransfer::~CurlTransfer() {
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headerList);
}

bool CurlTransfer::Prepare() {
    EnsureCurlInitialized();
    easy = curl_easy_init();
    if (easy == nullptr) {
        return false;
    }
    // The whole request is bounded, so that no server holds it (one that
    // trickles a few bytes a second is never silent); within the bound,
    // connecting and any stretch without a byte may each take the time-out.
    uint32_t timeoutMs = request.timeoutMs != 0 ? request.timeoutMs : 60000;
    uint64_t wholeMs = std::min<uint64_t>(WholeRequestBoundMs(timeoutMs, request.rangeLength),
                                         static_cast<uint64_t>(std::numeric_limits<long>::max()));
    long idleSeconds = static_cast<long>((static_cast<uint64_t>(timeoutMs) + 999) / 1000);

    bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Like the desktop's own loading, the loopback host never goes through a proxy.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(wholeMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    // Bodies come in pieces of up to 512 KiB instead of curl's 16 KiB: every
    // transfer shares the one download thread, which would otherwise spend
    // much of a fast range read on receive calls and write callbacks.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    if (synchronous) {
        // A body announced beyond the cap fails before any of it is read.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxInMemoryBody));
    }
    if (request.handleCookies) {
        // The cookie engine, for this request and its redirects.
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }

    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (!request.hasBody && request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }
    }
    if (request.hasBody) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    for (const auto& [name, value] : request.headers) {
        // An empty value would make curl drop the header; "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headerList, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        headerList = grown;
    }
    // No "Expect: 100-continue" round trip before a body.
    curl_slist* grown = curl_slist_append(headerList, "Expect:");
    if (grown == nullptr) {
        return false;
    }
    headerList = grown;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    return ok;
}

void CurlTransfer::TakeStatus() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.isHttp = status != 0;
    response.status = response.isHttp ? static_cast<int32_t>(status) : -1;
}

void CurlTransfer::Complete(CURLcode code) {
    if (ended) {
        return;
    }
    if (cancelled) {
        delegate->DidCancel();
        return;
    }
    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        delegate->DidFail(UrlErrorOfCurl(code, osErrno));
        return;
    }
    if (!responded) {
        responded = true;
        TakeStatus();
        if (!delegate->DidReceiveResponse(response)) {
            return;
        }
    }
    delegate->DidFinishLoading();
}

}  // namespace Korvanta::URL
