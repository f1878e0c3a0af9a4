// Request building without a network: method, body, content type, range,
// cookie and header order, and what DownloadURL makes of a loader's
// synchronous outcome and of the responses and failures it is handed.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "streaming/url/ConnectionDelegate.h"
#include "streaming/url/DownloadRequest.h"
#include "streaming/url/DownloadURL.h"
#include "streaming/url/curl/CurlTransfer.h"
#include "tests/streaming/url/RecordingCallback.h"

namespace {

using Korvanta::URL::BuildRequest;
using Korvanta::URL::ConnectionDelegate;
using Korvanta::URL::DownloadResult;
using Korvanta::URL::UrlErrorDomain;
using Korvanta::URL::UrlRequest;
using Korvanta::URL::UrlResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;
namespace Code = Korvanta::URL::UrlErrorCode;

// Turns scripted answers from a RecordingCallback into requests, events and results, and compares
// them with expected values. The first tests read the UrlRequest that BuildRequest filled in. The
// DownloadURL tests put a ScriptedLoader in place through ScopedUrlLoader, then compare Events(),
// an ordered list of strings, with the script's expected path. The remaining tests hand responses,
// chunks and errors straight to HandleResponse, ConnectionDelegate and UrlErrorOfCurl, so each
// step between loader and caller is checked on its own.
constexpr const char* kUrl = "http://example.invalid/a/b";

TEST(RequestBuilding, DefaultsAreAPlainGet) {
    KvTest::RecordingCallback callback;
    UrlRequest request;
    ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
    EXPECT_EQ(request.url, kUrl);
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.hasBody);
    EXPECT_TRUE(request.headers.empty());
    // One minute, in milliseconds, when the callback is left at its defaults.
    EXPECT_EQ(request.timeoutMs, 60000u);
    EXPECT_TRUE(request.handleCookies);
}

// With no method named, post data gives POST and the lack of a body wish gives HEAD. In these rows
// a body goes out only with POST or PUT, matched by case, so "post" is sent as written but without
// its data. The content type follows the body: GET drops even an explicit one, and a body without
// a type gets text/html.
TEST(RequestBuilding, MethodBodyAndContentType) {
    struct Case {
        const char* name;
        bool wantsBody;
        const char* postData;
        const char* method;
        const char* contentType;
        const char* expectMethod;
        bool expectBody;
        const char* expectContentType;  // null: no header
    };
    const Case cases[] = {
        {"head without a body wish", false, nullptr, nullptr, nullptr, "HEAD", false, nullptr},
        {"post data makes a post", true, "a=1", nullptr, nullptr, "POST", true, "text/html"},
        {"post data with own type", true, "{}", nullptr, "application/json", "POST", true,
         "application/json"},
        {"put carries the body", true, "x", "PUT", nullptr, "PUT", true, "text/html"},
        {"get ignores post data", true, "x", "GET", "application/json", "GET", false, nullptr},
        {"lower-case post is not post", true, "x", "post", nullptr, "post", false, nullptr},
        {"delete without data", true, nullptr, "DELETE", nullptr, "DELETE", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::RecordingCallback callback;
        callback.wantsBody = c.wantsBody;
        callback.postData = c.postData;
        callback.method = c.method;
        callback.contentType = c.contentType;
        UrlRequest request;
        ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
        EXPECT_EQ(request.method, c.expectMethod);
        EXPECT_EQ(request.hasBody, c.expectBody);
        if (c.expectBody) {
            // The body is the post data plus a closing CRLF, so the three bytes of "a=1" go out as
            // five.
            EXPECT_EQ(request.body, std::string(c.postData) + "\r\n");
        }
        const std::string* type = request.FindHeader("Content-type");
        if (c.expectContentType == nullptr) {
            EXPECT_EQ(type, nullptr);
        } else {
            // ASSERT rather than EXPECT, because the next line reads through the pointer;
            // FindHeader answers null for a header that is absent.
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(*type, c.expectContentType);
        }
    }
}

// Both ends are inclusive, so 5 and 5 ask for a single byte, and a pair of -1 asks for no range at
// all. A first byte beyond the last refuses the whole request instead of leaving the header out.
TEST(RequestBuilding, RangeHeader) {
    struct Case {
        int64_t first, last;
        bool built;
        const char* header;  // null: none
    };
    // The large row needs 64-bit offsets: 4294967296 is 2^32 and 8589934591 is 2^33 - 1, which cut
    // to 32 bits would come out as 0 and 4294967295.
    const Case cases[] = {
        {-1, -1, true, nullptr},   {0, 99, true, "bytes=0-99"},
        {5, 5, true, "bytes=5-5"}, {4294967296LL, 8589934591LL, true, "bytes=4294967296-8589934591"},
        {100, 99, false, nullptr}, {-1, 10, true, "bytes=-1-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        KvTest::RecordingCallback callback;
        callback.range = {c.first, c.last};
        UrlRequest request;
        ASSERT_EQ(BuildRequest(kUrl, &callback, &request), c.built);
        if (!c.built) {
            // A refused build is judged by its answer alone; what it left in the request is not
            // looked at.
            continue;
        }
        const std::string* range = request.FindHeader("Range");
        if (c.header == nullptr) {
            EXPECT_EQ(range, nullptr);
        } else {
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(*range, c.header);
        }
    }
}

// A null name or a null value leaves the header out, but an empty value counts as present: "id"
// with "" still gives "id=".
TEST(RequestBuilding, CookieOnlyWithBothHalves) {
    struct Case {
        const char* name;
        const char* value;
        const char* header;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr}, {"id", nullptr, nullptr}, {nullptr, "v", nullptr},
        {"id", "v", "id=v"},         {"id", "", "id="},
    };
    for (const Case& c : cases) {
        KvTest::RecordingCallback callback;
        callback.cookie = {c.name, c.value};
        UrlRequest request;
        ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
        const std::string* cookie = request.FindHeader("Cookie");
        if (c.header == nullptr) {
            EXPECT_EQ(cookie, nullptr);
        } else {
            ASSERT_NE(cookie, nullptr);
            EXPECT_EQ(*cookie, c.header);
        }
    }
    // Switching cookies off is separate from sending a cookie header: it only shows in
    // handleCookies.
    KvTest::RecordingCallback callback;
    callback.disableCookies = true;
    UrlRequest request;
    ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
    EXPECT_FALSE(request.handleCookies);
}

// Header names match without regard to case. The caller's "range" replaces the value built from
// {0, 9} but keeps the earlier place and spelling, so the list holds one Range with bytes=1-2.
// Names not yet present come after the built ones.
TEST(RequestBuilding, HeaderOrderAndLaterHeadersReplace) {
    KvTest::RecordingCallback callback;
    callback.postData = "p";
    callback.ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
    callback.range = {0, 9};
    callback.cookie = {"k", "v"};
    callback.authorization = "Bearer t";
    callback.useHeaders = true;
    callback.headers = {{"range", "bytes=1-2"}, {"X-Extra", "1"}, {"Accept", "*/*"}};
    UrlRequest request;
    ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
    // Comparing whole vectors pins the order and also proves that no second Range was added.
    EXPECT_EQ(request.headers, (Headers{{"Content-type", "text/html"},
                                        {"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"},
                                        {"Range", "bytes=1-2"},
                                        {"Cookie", "k=v"},
                                        {"Authorization", "Bearer t"},
                                        {"Accept", "*/*"},
                                        {"X-Extra", "1"}}));
}

// A header whose name or value holds a line break is dropped whole, not cut at the break, and so
// is one with an empty name or a colon in its name. The build still succeeds with the headers that
// remain, here X-Ok alone.
TEST(RequestBuilding, LineBreaksCannotAddHeadersOrReshapeTheRequest) {
    KvTest::RecordingCallback callback;
    callback.cookie = {"id", "v\r\nX-Injected: 1"};
    callback.authorization = "Bearer t\nX-Injected: 1";
    callback.useHeaders = true;
    callback.headers = {{"X-Ok", "1"}, {"X-Bad\r\nX-Injected", "1"}, {"", "empty name"}, {"A:B", "colon"}};
    UrlRequest request;
    ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
    EXPECT_EQ(request.headers, (Headers{{"X-Ok", "1"}}));

    // A request cannot go out without its method, so an unusable one fails the build instead of
    // being dropped as a header is. An empty method, a space and a line break are each enough.
    for (const char* method : {"GET /other HTTP/1.1\r\nX: y", "", "DEL ETE"}) {
        KvTest::RecordingCallback odd;
        odd.method = method;
        EXPECT_FALSE(BuildRequest(kUrl, &odd, &request)) << method;
    }
}

TEST(RequestBuilding, EmptyAuthorizationSendsNone) {
    KvTest::RecordingCallback callback;
    callback.authorization = "";
    UrlRequest request;
    ASSERT_TRUE(BuildRequest(kUrl, &callback, &request));
    // Unlike a cookie's empty value, which is kept, an empty authorization leaves no header
    // behind.
    EXPECT_EQ(request.FindHeader("Authorization"), nullptr);
}

TEST(RequestBuilding, UrlsAreEscapedAndMustParse) {
    // Escaping works byte by byte, so the two UTF-8 bytes C3 A9 become %C3%A9. The existing %41
    // stays as it is, which keeps an already escaped URL from being escaped twice.
    EXPECT_EQ(Korvanta::URL::EscapeUrl("http://h/a b\"<>{}|\\^`\xc3\xa9%41"),
              "http://h/a%20b%22%3C%3E%7B%7D%7C%5C%5E%60%C3%A9%41");
    KvTest::RecordingCallback callback;
    UrlRequest request;
    // Each of these lacks a scheme, a host or both.
    for (const char* bad : {"", "no url at all", "http://", "://x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(BuildRequest(bad, &callback, &request));
    }
    // A space is no reason to refuse: it is escaped, and request.url holds the escaped form that
    // will be sent.
    EXPECT_TRUE(BuildRequest("http://127.0.0.1:1/with space", &callback, &request));
    EXPECT_EQ(request.url, "http://127.0.0.1:1/with%20space");
}

// A loader that answers every synchronous load with a scripted outcome and
// records what it was asked.
class ScriptedLoader : public Korvanta::URL::UrlLoader {
public:
    // The outcome is a copy of script, so a test must fill script in before it calls DownloadURL.
    void LoadSynchronously(const UrlRequest& request, Korvanta::URL::SyncOutcome* outcome) override {
        ++syncLoads;
        seen = request;
        *outcome = script;
    }
    // Takes ownership of the delegate and lets it go unused when the call ends, so an accepted
    // load never delivers a response or data.
    bool LoadAsynchronously(const UrlRequest& request, std::unique_ptr<ConnectionDelegate>) override {
        ++asyncLoads;
        seen = request;
        return acceptAsync;
    }
    Korvanta::URL::SyncOutcome script;
    UrlRequest seen;
    bool acceptAsync = true;
    // The two counters show which path a download took and whether it reached the loader at all.
    int syncLoads = 0;
    int asyncLoads = 0;
};

// With a body, the status decides first: a 404 ends at once and its page reaches neither the
// length nor the data event. A good status passes the body on, and the callback's own verdict then
// sets the last event and the answer. Without a body only the error's domain counts.
TEST(DownloadURLSync, OutcomesAndTheirEvents) {
    struct Case {
        const char* name;
        bool hasBody;
        int32_t status;
        UrlErrorDomain domain;
        bool refuse;
        bool answer;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"body accepted",
         true,
         200,
         UrlErrorDomain::None,
         false,
         true,
         {"status 200", "ok", "length 3", "data", "finished 0"}},
        {"body refused",
         true,
         200,
         UrlErrorDomain::None,
         true,
         false,
         {"status 200", "ok", "length 3", "data", "finished 5"}},
        {"404 page", true, 404, UrlErrorDomain::None, false, false, {"status 404", "finished 3"}},
        {"url-domain failure", false, 0, UrlErrorDomain::Url, false, false, {"finished 8"}},
        {"failure of our own", false, 0, UrlErrorDomain::Other, false, false, {"finished 1"}},
        {"no error at all", false, 0, UrlErrorDomain::None, false, false, {"finished 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLoader loader;
        loader.script.hasBody = c.hasBody;
        loader.script.body = "abc";
        // Failure rows carry this response too, yet their lists hold no status event: without a
        // body the response is not reported.
        loader.script.response = {true, c.status, {{"Content-Length", "3"}}};
        // Every row has the timed-out code, yet the Url row ends with the same result any other
        // code in that domain would give; the synchronous path does not look at the code.
        loader.script.error = {c.domain, Code::kTimedOut};
        // Declared after the loader, so it is destroyed first, while the loader it points to still
        // exists.
        Korvanta::URL::ScopedUrlLoader use(&loader);
        KvTest::RecordingCallback callback;
        callback.synchronous = true;
        callback.refuseData = c.refuse;
        EXPECT_EQ(Korvanta::URL::DownloadURL("http://127.0.0.1:1/x", &callback), c.answer);
        EXPECT_EQ(callback.Events(), c.events);
        EXPECT_EQ(loader.syncLoads, 1);
    }
}

// hasBody, not the size of the body, marks success. An empty body is still handed over as data,
// and without a Content-Length there is no length event.
TEST(DownloadURLSync, EmptyBodyStillReachesOnData) {
    ScriptedLoader loader;
    loader.script.hasBody = true;
    loader.script.response = {true, 204, {}};
    Korvanta::URL::ScopedUrlLoader use(&loader);
    KvTest::RecordingCallback callback;
    callback.synchronous = true;
    EXPECT_TRUE(Korvanta::URL::DownloadURL("http://127.0.0.1:1/x", &callback));
    EXPECT_EQ(callback.Events(), (std::vector<std::string>{"status 204", "ok", "data", "finished 0"}));
}

// Three ways to fail before a transfer exists: the loader declines, the range is reversed, or the
// URL does not parse. The caller learns of it only from the false answer, so it must not wait for
// a finished event.
TEST(DownloadURL, RequestsThatNeverStartHaveNoEvents) {
    ScriptedLoader loader;
    loader.acceptAsync = false;
    Korvanta::URL::ScopedUrlLoader use(&loader);
    KvTest::RecordingCallback refused;
    EXPECT_FALSE(Korvanta::URL::DownloadURL("http://127.0.0.1:1/x", &refused));
    EXPECT_EQ(loader.asyncLoads, 1);

    KvTest::RecordingCallback badRange;
    badRange.range = {100, 99};
    EXPECT_FALSE(Korvanta::URL::DownloadURL("http://127.0.0.1:1/x", &badRange));
    KvTest::RecordingCallback badUrl;
    badUrl.synchronous = true;
    EXPECT_FALSE(Korvanta::URL::DownloadURL("not a url", &badUrl));
    // Still one, from the first download: the bad range and the bad URL were turned down before
    // either kind of load was asked for.
    EXPECT_EQ(loader.asyncLoads, 1);
    EXPECT_EQ(loader.syncLoads, 0);
    for (auto* callback : {&refused, &badRange, &badUrl}) {
        EXPECT_TRUE(callback->Events().empty());
    }
}

// Only 200 to 299 goes on, with a true answer and no finished event yet; any other status ends the
// download on the spot. Header names are matched without regard to case, and X-Other produces no
// event.
TEST(HandleResponse, StatusesAndHeaders) {
    struct Case {
        bool isHttp;
        int32_t status;
        bool goesOn;
        std::vector<std::string> events;
    };
    // 199 and 300 sit just outside the range that goes on, and share the general result 1 with
    // 500, while 304, 400, 403 and 404 have results of their own.
    const Case cases[] = {
        {false, -1, false, {"status -1", "finished 1"}},
        {true, 200, true, {"status 200", "ok", "last-modified Mon", "length 1234"}},
        {true, 299, true, {"status 299", "ok", "last-modified Mon", "length 1234"}},
        {true, 304, false, {"status 304", "finished 4"}},
        {true, 400, false, {"status 400", "finished 10"}},
        {true, 403, false, {"status 403", "finished 6"}},
        {true, 404, false, {"status 404", "finished 3"}},
        {true, 500, false, {"status 500", "finished 1"}},
        {true, 199, false, {"status 199", "finished 1"}},
        {true, 300, false, {"status 300", "finished 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        KvTest::RecordingCallback callback;
        UrlResponse response{
            c.isHttp, c.status, {{"last-modified", "Mon"}, {"X-Other", "1"}, {"content-length", "1234"}}};
        EXPECT_EQ(Korvanta::URL::HandleResponse(response, &callback), c.goesOn);
        EXPECT_EQ(callback.Events(), c.events);
    }
}

// Reading skips leading spaces, stops at the first character that is not a digit and gives 0 when
// there are none: "12abc" is 12, "abc" is 0. Values too large stop at 2^63 - 1 instead of
// wrapping, and 5000000000 would not fit in 32 bits.
TEST(HandleResponse, ContentLengthIsReadIn64Bits) {
    const std::pair<const char*, const char*> cases[] = {
        {"5000000000", "length 5000000000"},
        {" 42", "length 42"},
        {"-7", "length -7"},
        {"abc", "length 0"},
        {"12abc", "length 12"},
        {"99999999999999999999999", "length 9223372036854775807"},
    };
    for (const auto& [value, event] : cases) {
        KvTest::RecordingCallback callback;
        Korvanta::URL::HandleResponse(UrlResponse{true, 200, {{"Content-Length", value}}}, &callback);
        EXPECT_EQ(callback.Events().back(), event) << value;
    }
}

TEST(ConnectionDelegate, ChunkStopAbortAndErrors) {
    const uint8_t byte = 'x';
    {
        KvTest::RecordingCallback callback;
        // Both reasons to end are set at once, and the stop wins: the result is Stopped. With the
        // refusal alone, as in the next block, it is Aborted.
        callback.stopAfterChunks = 1;
        callback.refuseData = true;
        ConnectionDelegate delegate(&callback);
        EXPECT_FALSE(delegate.DidReceiveData(&byte, 1));
        // Follows the order of a real transfer: the false answer asks for the end, then the cancel
        // arrives, and only then is the result read.
        delegate.DidCancel();
        EXPECT_EQ(callback.FinalResult(), DownloadResult::Stopped);
    }
    {
        KvTest::RecordingCallback callback;
        callback.refuseData = true;
        ConnectionDelegate delegate(&callback);
        EXPECT_FALSE(delegate.DidReceiveData(&byte, 1));
        delegate.DidCancel();
        EXPECT_EQ(callback.FinalResult(), DownloadResult::Aborted);
    }
    // Domain and code both count. kTimedOut gives TimedOut in the Url domain but plain Failed in
    // Other, and Url codes without a result of their own give Failed too.
    const std::pair<Korvanta::URL::UrlError, DownloadResult> errors[] = {
        {{UrlErrorDomain::Url, Code::kNoPermissionsToReadFile}, DownloadResult::Forbidden},
        {{UrlErrorDomain::Url, Code::kNotConnectedToInternet}, DownloadResult::ConnectionFailed},
        {{UrlErrorDomain::Url, Code::kNetworkConnectionLost}, DownloadResult::ConnectionFailed},
        {{UrlErrorDomain::Url, Code::kCannotFindHost}, DownloadResult::HostNotFound},
        {{UrlErrorDomain::Url, Code::kTimedOut}, DownloadResult::TimedOut},
        {{UrlErrorDomain::Url, Code::kCannotConnectToHost}, DownloadResult::Failed},
        {{UrlErrorDomain::Url, Code::kTooManyRedirects}, DownloadResult::Failed},
        {{UrlErrorDomain::Other, Code::kTimedOut}, DownloadResult::Failed},
    };
    for (const auto& [error, result] : errors) {
        EXPECT_EQ(ConnectionDelegate::ResultOfError(error), result) << error.code;
    }
}

// The loader's failures as the results a caller sees: asynchronous through
// the URL error codes, synchronous always ConnectionFailed inside the URL
// domain and Failed outside it.
TEST(CurlFailures, MapOntoTheResults) {
    struct Case {
        CURLcode code;
        long osErrno;
        DownloadResult result;
    };
    // For a failed connect the system's errno decides: a refusal by the host is Failed, an
    // unreachable network is ConnectionFailed. The other rows pass 0, as their curl code is
    // enough.
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, DownloadResult::TimedOut},
        {CURLE_COULDNT_RESOLVE_HOST, 0, DownloadResult::HostNotFound},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, DownloadResult::Failed},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, DownloadResult::ConnectionFailed},
        {CURLE_RECV_ERROR, 0, DownloadResult::ConnectionFailed},
        {CURLE_PARTIAL_FILE, 0, DownloadResult::ConnectionFailed},
        {CURLE_GOT_NOTHING, 0, DownloadResult::ConnectionFailed},
        {CURLE_TOO_MANY_REDIRECTS, 0, DownloadResult::Failed},
        {CURLE_PEER_FAILED_VERIFICATION, 0, DownloadResult::Failed},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, DownloadResult::Failed},
        {CURLE_OUT_OF_MEMORY, 0, DownloadResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        Korvanta::URL::UrlError error = Korvanta::URL::UrlErrorOfCurl(c.code, c.osErrno);
        EXPECT_EQ(ConnectionDelegate::ResultOfError(error), c.result);
        // Checked apart from the result because Failed comes from both domains, and the
        // synchronous path depends on the domain alone. Running out of memory is the one row
        // outside Url.
        EXPECT_EQ(error.domain, c.code == CURLE_OUT_OF_MEMORY ? UrlErrorDomain::Other : UrlErrorDomain::Url);
    }
    // Success must map to no error, or a finished transfer would look like a failed one.
    EXPECT_EQ(Korvanta::URL::UrlErrorOfCurl(CURLE_OK, 0).domain, UrlErrorDomain::None);
}

}  // namespace
