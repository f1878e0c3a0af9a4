// One request on a libcurl easy handle: the options every request gets
// (a time-out for the whole request, http and https only, bounded redirects, TLS checks on),
// the final response's headers and, for a synchronous load, the capped body.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "streaming/Streaming.h"
#include "streaming/url/ConnectionDelegate.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::URL {

// Redirects followed before a request fails.
constexpr long kMaxRedirects = 10;

// What a curl failure is in the URL error domain.
UrlError UrlErrorOfCurl(CURLcode code, long osErrno);

struct CurlTransfer {
    explicit CurlTransfer(const UrlRequest& request) : request(request) {}
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Makes and configures the easy handle; false when curl cannot.
    bool Prepare();
    // Fills response.status from the handle (the headers are collected as
    // they come).
    void TakeStatus();
    // The final outcome of an asynchronous transfer.
    void Complete(CURLcode code);

    UrlRequest request;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    UrlResponse response;
    bool responded = false;

    // Synchronous loads collect the body here.
    bool synchronous = false;
    std::string body;
    bool overCap = false;
    bool overLimit = false;  // outgrew the request's own, smaller bound

    // Asynchronous loads report here.
    std::unique_ptr<ConnectionDelegate> delegate;
    bool ended = false;      // the response was refused; OnFinished has run
    bool cancelled = false;  // a chunk asked to stop; DidCancel still to come
};

}  // namespace Korvanta::URL
