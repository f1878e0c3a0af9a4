// Turns a download callback's answers into a request, in the order the
// headers are set, so a later header (the callback's own map) replaces an
// earlier one of the same name.
#include "streaming/url/DownloadRequest.h"

#include <cstring>

#include "core/string/Compare.h"
#include "core/string/Printf.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::URL {

namespace {

// Line breaks in a header would end it early and start another the
// caller never set; a name also may not be empty or hold a colon.
bool IsSafeHeader(const std::string& name, const std::string& value) {
    // Only the name is barred from holding a colon; a value may contain one, as a time of day
    // does.
    return !name.empty() && name.find_first_of(":\r\n") == std::string::npos &&
           value.find_first_of("\r\n") == std::string::npos;
}

// A method is one token: no blanks or controls that could reshape the
// request line.
bool IsSafeMethod(const std::string& method) {
    if (method.empty()) {
        return false;
    }
    for (char c : method) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

void UrlRequest::SetHeader(const std::string& name, const std::string& value) {
    // A refused header is dropped without a sign to the caller, and a value set earlier under that
    // name stays.
    if (!IsSafeHeader(name, value)) {
        return;
    }
    for (auto& header : headers) {
        // Only the value changes, so "content-type" set after "Content-type" keeps the first
        // spelling and place, and the name is not listed twice.
        if (String::EqualNoCase(header.first.c_str(), name.c_str())) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

const std::string* UrlRequest::FindHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (String::EqualNoCase(header.first.c_str(), name.c_str())) {
            // Points into headers, so a later SetHeader can change the text or leave the pointer
            // dangling.
            return &header.second;
        }
    }
    return nullptr;
}

std::string EscapeUrl(const char* url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char* p = url; *p != '\0'; ++p) {
        // Unsigned, so that byte 0xC3 picks kHex[12] and kHex[3] and becomes %C3; a negative char
        // would index before the table.
        auto byte = static_cast<unsigned char>(*p);
        if (byte <= 0x20 || byte >= 0x7f || std::strchr("<>\"\\^`{|}", byte) != nullptr) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

uint64_t WholeRequestBoundMs(uint32_t timeoutMs, uint64_t rangeLength) {
    // Whole seconds and the remainder are scaled apart, so a huge length cannot overflow when
    // multiplied by 1000. With a time-out of 60000 ms, 40960 bytes give 2 * 1000 for the whole
    // part and 8192 * 1000 / 16384 = 500 for the rest, 62500 ms in all.
    return uint64_t{timeoutMs} + rangeLength / kSlowestRangeBytesPerSecond * 1000 +
           rangeLength % kSlowestRangeBytesPerSecond * 1000 / kSlowestRangeBytesPerSecond;
}

uint64_t WholeRequestBoundMs(uint32_t timeoutMs, ByteRange range) {
    // {-1, -1} and reversed ranges count as length 0, which leaves the time-out alone. Both ends
    // are inclusive, so {0, 16383} is 16384 bytes and adds 1000 ms.
    bool ranged = range.first >= 0 && range.last >= range.first;
    return WholeRequestBoundMs(timeoutMs, ranged ? static_cast<uint64_t>(range.last - range.first) + 1 : 0);
}

// Resets the request first, so nothing from an earlier use survives, then fills it step by step.
// After a false answer it may be half filled and must not be sent.
bool BuildRequest(const char* url, DownloadCallback* callback, UrlRequest* request) {
    if (url == nullptr || callback == nullptr) {
        return false;
    }
    *request = UrlRequest{};
    request->url = EscapeUrl(url);
    if (!IsLoadableUrl(request->url)) {
        return false;
    }
    request->timeoutMs = callback->GetTimeoutMs();
    request->maxBodyLength = callback->GetMaxBodyLength();

    const char* method = callback->GetMethod();
    // A null method keeps the default "GET" of UrlRequest.
    if (method != nullptr) {
        request->method = method;
        if (!IsSafeMethod(request->method)) {
            return false;
        }
    }

    const char* postData = callback->GetPostData();
    // The method decides: post data given with any method but these two is ignored, and no content
    // type is set.
    if (postData != nullptr && (request->method == "POST" || request->method == "PUT")) {
        request->hasBody = true;
        // The body is two bytes longer than the callback's text: "a=1" becomes 5 bytes.
        request->body = std::string(postData) + "\r\n";
        const char* contentType = callback->GetContentType();
        request->SetHeader("Content-type", contentType != nullptr ? contentType : "text/html");
    }

    if (const char* since = callback->GetIfModifiedSince()) {
        request->SetHeader("If-Modified-Since", since);
    }

    ByteRange range = callback->GetRange();
    if (range.first != -1 || range.last != -1) {
        if (range.first > range.last) {
            return false;
        }
        // The longest text is 6 characters, two numbers of up to 20 and a dash, so 48 bytes with
        // the terminator.
        char text[64];
        String::SNPrintf(text, sizeof text, "bytes=%lld-%lld", static_cast<long long>(range.first),
                         static_cast<long long>(range.last));
        request->SetHeader("Range", text);
        request->rangeLength = static_cast<uint64_t>(range.last - range.first) + 1;
    }

    CookiePair cookie = callback->GetCookie();
    if (cookie.name != nullptr && cookie.value != nullptr) {
        request->SetHeader("Cookie", std::string(cookie.name) + "=" + cookie.value);
    }

    request->handleCookies = !callback->DisableCookieHandling();

    const char* authorization = callback->GetAuthorization();
    if (authorization != nullptr && authorization[0] != '\0') {
        request->SetHeader("Authorization", authorization);
    }

    if (const HeaderMap* extra = callback->GetHeaders()) {
        // The map is sorted by exact name while SetHeader ignores case, so of "Accept" and
        // "accept" the second one's value wins.
        for (const auto& [name, value] : *extra) {
            request->SetHeader(name, value);
        }
    }
    return true;
}

}  // namespace Korvanta::URL
