// HandleResponse: the status and the three headers a callback hears of, and
// the result of every status that ends a request.
#include <cstdint>
#include <limits>

#include "core/string/Compare.h"
#include "streaming/url/DownloadURL.h"

namespace Korvanta::URL {

namespace {

// Leading blanks, an optional sign, then digits; saturates at the limits of
// 64 bits. Text without digits reads as 0.
int64_t ParseContentLength(const char* text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // The negative side reaches one further: a magnitude of 2^63 is allowed after a minus, 2^63 -
    // 1 otherwise.
    uint64_t limit =
        negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tested before multiplying, so value * 10 + digit never passes the limit. At
        // 922337203685477580 with the positive limit, a 7 still fits, since (limit - 7) / 10
        // equals value; an 8 lowers the quotient by one and saturates.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // 2^63 has no positive int64_t counterpart to negate, so the minimum is returned directly.
        return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(value);
    }
    return static_cast<int64_t>(value);
}

DownloadResult ResultOfStatus(int32_t status) {
    switch (status) {
        case 304:
            return DownloadResult::NotModified;
        case 400:
            return DownloadResult::BadRequest;
        case 403:
            return DownloadResult::Forbidden;
        case 404:
            return DownloadResult::NotFound;
        // Any other status outside 2xx lands here, for example 500.
        default:
            return DownloadResult::Failed;
    }
}

}  // namespace

// The status is reported before anything else on every path, so the callback knows it when
// OnFinished runs. A true answer has not finished the request: the caller still owes the callback
// its OnFinished.
bool HandleResponse(const UrlResponse& response, DownloadCallback* callback) {
    if (!response.isHttp) {
        callback->OnStatusCode(-1);
        callback->OnFinished(DownloadResult::Failed);
        return false;
    }
    callback->OnStatusCode(response.status);
    if (response.status < 200 || response.status > 299) {
        callback->OnFinished(ResultOfStatus(response.status));
        return false;
    }
    callback->OnResponseOk();
    // Headers are reported in the server's order, after OnResponseOk; one that is listed twice is
    // reported twice.
    for (const auto& [name, value] : response.headers) {
        if (String::EqualNoCase(name.c_str(), "Last-Modified")) {
            callback->OnLastModified(value.c_str());
        } else if (String::EqualNoCase(name.c_str(), "Content-Length")) {
            callback->OnContentLength(ParseContentLength(value.c_str()));
        } else if (String::EqualNoCase(name.c_str(), "Content-Range")) {
            callback->OnContentRange(value.c_str());
        }
    }
    return true;
}

}  // namespace Korvanta::URL
