// The request that a download callback describes, built before anything
// is sent: escaped URL, method, body and the headers in the order they were
// set. Building needs no network, so the rules can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "streaming/Streaming.h"


namespace Korvanta::URL {

struct UrlRequest {
    std::string url;
    std::string method = "GET";
    bool hasBody = false;
    std::string body;
    // In the order first set; setting a header again (names compared without
    // regard to case, as HTTP does) replaces its value in place. A header
    // whose name or value holds a line break (or a name that is empty or
    // holds ':') is not set.
    std::vector<std::pair<std::string, std::string>> headers;
    uint32_t timeoutMs = 60000;
    // The bytes a ranged request asks for (0 without a range).
    uint64_t rangeLength = 0;
    bool handleCookies = true;
    // A synchronous body longer than this is refused (the callback's bound).
    size_t maxBodyLength = kMaxInMemoryBody;

    void SetHeader(const std::string& name, const std::string& value);
    // Null when the header is not set.
    const std::string* FindHeader(const std::string& name) const;
};

// The slowest steady rate at which a range is still given time to arrive.
constexpr uint64_t kSlowestRangeBytesPerSecond = 16384;

// How long a request may take as a whole: its time-out, and for a range the
// time its bytes take at the slowest steady rate, so that a long range over a
// slow link is not cut while a trickling server still is.
uint64_t WholeRequestBoundMs(uint32_t timeoutMs, uint64_t rangeLength);
uint64_t WholeRequestBoundMs(uint32_t timeoutMs, ByteRange range);

// Percent-escapes every byte that cannot stand in a URL (controls, space,
// bytes above 0x7e and "<>\"\\^`{|}"). '%' stays, so an already escaped
// path segment is not escaped twice.
std::string EscapeUrl(const char* url);

// Builds the request for url and callback. False, with no event on the
// callback, when the URL does not parse, the method is not one token or the
// range has first > last.
bool BuildRequest(const char* url, DownloadCallback* callback, UrlRequest* request);

}  // namespace Korvanta::URL
