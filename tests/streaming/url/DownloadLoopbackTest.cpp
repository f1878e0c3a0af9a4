// DownloadURL against real servers on the loopback interface: results of
// status codes, the order of events, the request as the server saw it,
// stopping early, redirects, a closed port, slow and odd servers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "streaming/url/DownloadURL.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/core/thread/ThreadTestSupport.h"
#include "tests/streaming/url/RawHttpResponder.h"
#include "tests/streaming/url/RecordingCallback.h"

namespace {

using Korvanta::URL::DownloadResult;
using Korvanta::URL::DownloadURL;
using Events = std::vector<std::string>;

class DownloadLoopback : public ::testing::Test {
protected:
    DownloadLoopback() {
        auto& routes = server.Routes();
        routes.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            // HTTP allows no body with a 304. The other statuses carry "page", so a test can tell
            // whether the body of an error reaches the callback.
            if (response.status != 304) {
                response.set_content("page", "text/plain");
            }
        });
        routes.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Last-Modified", "Tue, 15 Nov 1994 12:45:26 GMT");
            response.set_content("hello world", "text/plain");
        });
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> hold(lock);
            seen = request;
            response.set_content("echo", "text/plain");
        };
        routes.Get("/echo", echo);
        routes.Post("/echo", echo);
        routes.Put("/echo", echo);
        routes.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            // Not a date on purpose: the text marks the header as the redirect's own if it ever
            // shows up among the events.
            response.set_header("Last-Modified", "from the redirect");
            response.set_redirect("/hello");
        });
        routes.Get("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "visit=1; Path=/");
            response.set_redirect("/echo");
        });
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            // Redirects to itself, so the chain ends only when the client gives up.
            response.set_redirect("/loop");
        });
        routes.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("ftp://127.0.0.1/file");
        });
        routes.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // 1 << 20 is 1048576 bytes, large enough that the tests for stopping early can expect
            // less than the whole body.
            response.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
        });
        routes.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            // The result is ignored: after Gate's five-second bound the handler answers even if
            // nobody opened the gate.
            slowGate.Wait();
            response.set_content("late", "text/plain");
        });
        server.Start();
    }
    // Opens the gate before the members are destroyed, so a /slow handler still waiting returns
    // now and does not sit out its bound.
    ~DownloadLoopback() override { slowGate.Open(); }

    // Runs the request synchronously or asynchronously and waits for its end.
    bool Run(KvTest::RecordingCallback& callback, const std::string& url) {
        bool answer = DownloadURL(url.c_str(), &callback);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a missing end is
        // recorded here and the answer is still handed back. The wait also keeps the caller's
        // local callback alive until OnFinished has come or the bound has passed.
        EXPECT_TRUE(callback.WaitFinished());
        return answer;
    }

    // Returns a copy made under the lock, so the caller can read it while the server goes on
    // handling requests.
    httplib::Request Seen() {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }

    KvTest::Gate slowGate;
    std::mutex lock;
    httplib::Request seen;
    // Declared last and so destroyed first: its handlers reach slowGate, lock and seen through
    // this, and those must outlive it.
    KvTest::LoopbackHttpServer server;
};

TEST_F(DownloadLoopback, StatusCodesEndAsTheirResults) {
    const std::pair<int, DownloadResult> cases[] = {
        {200, DownloadResult::Success},     {201, DownloadResult::Success},
        {304, DownloadResult::NotModified}, {400, DownloadResult::BadRequest},
        {403, DownloadResult::Forbidden},   {404, DownloadResult::NotFound},
        {500, DownloadResult::Failed},      {503, DownloadResult::Failed},
    };
    for (bool synchronous : {false, true}) {
        for (const auto& [status, result] : cases) {
            SCOPED_TRACE(std::to_string(status) + (synchronous ? " sync" : " async"));
            KvTest::RecordingCallback callback;
            callback.synchronous = synchronous;
            bool answer = Run(callback, server.Url("/status/" + std::to_string(status)));
            EXPECT_EQ(callback.FinalResult(), result);
            EXPECT_EQ(callback.FinishedCount(), 1);
            // An asynchronous call answers true even when the status later ends in a failure. A
            // synchronous one answers true for 200 and 201 but false for 304, which is not a
            // Success.
            EXPECT_EQ(answer, synchronous ? result == DownloadResult::Success : true);
            Events events = callback.Events();
            // Must be an ASSERT, since front() on an empty vector is undefined.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), "status " + std::to_string(status));
            bool sawData = std::find(events.begin(), events.end(), "data") != events.end();
            // The server sends "page" with 400 to 503 as well, so the missing "data" event there
            // shows that error bodies are kept from OnData.
            EXPECT_EQ(sawData, result == DownloadResult::Success);
        }
    }
}

TEST_F(DownloadLoopback, EventsComeInOrder) {
    for (bool synchronous : {false, true}) {
        KvTest::RecordingCallback callback;
        callback.synchronous = synchronous;
        EXPECT_TRUE(Run(callback, server.Url("/hello")));
        Events events = callback.Events();
        // Header events follow the server's header order; both come after
        // the status and OnResponseOk and before the body.
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events[0], "status 200");
        EXPECT_EQ(events[1], "ok");
        EXPECT_EQ(Events(events.begin() + 2, events.begin() + 4).size(), 2u);
        // The search covers positions 2 and 3, so either header may come first; getting begin() +
        // 4 back means the event is not there.
        EXPECT_NE(
            std::find(events.begin() + 2, events.begin() + 4, "last-modified Tue, 15 Nov 1994 12:45:26 GMT"),
            events.begin() + 4);
        // "hello world" is 5 + 1 + 5 = 11 bytes.
        EXPECT_NE(std::find(events.begin() + 2, events.begin() + 4, "length 11"), events.begin() + 4);
        EXPECT_EQ(events[4], "data");
        // The number is the integer value of the DownloadResult, as RecordingCallback writes it.
        EXPECT_EQ(events[5], "finished 0");
        EXPECT_EQ(callback.Body(), "hello world");
    }
}

TEST_F(DownloadLoopback, TheServerSeesTheRequestAsBuilt) {
    // A null method leaves the choice to DownloadCallback::GetMethod, which gives POST when there
    // is post data. The body arrives with a line end added, so the 3 bytes of "a=1" become 5; with
    // GET the post data is dropped.
    struct Case {
        const char* name;
        const char* method;
        const char* postData;
        const char* expectMethod;
        const char* expectBody;
    };
    const Case cases[] = {
        {"post", nullptr, "a=1", "POST", "a=1\r\n"},
        {"put", "PUT", "{}", "PUT", "{}\r\n"},
        {"get ignores post data", "GET", "x", "GET", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::RecordingCallback callback;
        callback.method = c.method;
        callback.postData = c.postData;
        // Both ends are inclusive: {0, 99} asks for 100 bytes and is sent as bytes=0-99.
        callback.range = {0, 99};
        callback.cookie = {"session", "s1"};
        callback.authorization = "Bearer secret";
        callback.ifModifiedSince = "Sat, 01 Jan 2000 00:00:00 GMT";
        // Without this flag GetHeaders returns null and the map below is not used.
        callback.useHeaders = true;
        callback.headers = {{"X-Client", "tests"}};
        EXPECT_TRUE(Run(callback, server.Url("/echo")));
        httplib::Request request = Seen();
        EXPECT_EQ(request.method, c.expectMethod);
        EXPECT_EQ(request.body, c.expectBody);
        EXPECT_EQ(request.get_header_value("Range"), "bytes=0-99");
        EXPECT_EQ(request.get_header_value("Cookie"), "session=s1");
        EXPECT_EQ(request.get_header_value("Authorization"), "Bearer secret");
        EXPECT_EQ(request.get_header_value("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");
        EXPECT_EQ(request.get_header_value("X-Client"), "tests");
        // Expect: 100-continue would make a client hold back the body until the server agrees;
        // some HTTP clients add it unasked.
        EXPECT_FALSE(request.has_header("Expect"));
        if (*c.expectBody != '\0') {
            // The callback returns null for the content type, so text/html is what a request with
            // a body gets by default.
            EXPECT_EQ(request.get_header_value("Content-Type"), "text/html");
        }
    }
}

TEST_F(DownloadLoopback, CookiesOfARequestFollowItsRedirectsUnlessHandlingIsOff) {
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "handling off" : "handling on");
        KvTest::RecordingCallback callback;
        callback.disableCookies = disabled;
        EXPECT_TRUE(Run(callback, server.Url("/login")));
        EXPECT_EQ(callback.FinalResult(), DownloadResult::Success);
        // /login sets the cookie on its redirect and /echo records the request that follows.
        // get_header_value gives an empty string for a header that is absent.
        EXPECT_EQ(Seen().get_header_value("Cookie"), disabled ? "" : "visit=1");
    }
    // Nothing is kept from one request to the next.
    KvTest::RecordingCallback later;
    // Cookie handling is on here by default, and the first pass of the loop did receive visit=1,
    // so cookies shared between requests would show in this one.
    EXPECT_TRUE(Run(later, server.Url("/echo")));
    EXPECT_FALSE(Seen().has_header("Cookie"));
}

TEST_F(DownloadLoopback, HeadAsksForNoBody) {
    KvTest::RecordingCallback callback;
    // Turns the request into a HEAD, which httplib answers from its GET routes with the headers
    // alone.
    callback.wantsBody = false;
    EXPECT_TRUE(Run(callback, server.Url("/hello")));
    EXPECT_EQ(callback.FinalResult(), DownloadResult::Success);
    EXPECT_EQ(callback.Body(), "");
    Events events = callback.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "data"), 0);
    EXPECT_EQ(events.front(), "status 200");
}

TEST_F(DownloadLoopback, StoppingAndAbortingEarly) {
    struct Case {
        const char* name;
        int stopAfter;
        bool refuse;
        DownloadResult result;
    };
    // stopAfter 1 makes ShouldStop true once the first chunk has come, and -1 never stops. In the
    // last case OnData counts the chunk before refusing it, so both reasons hold at the same
    // moment and Stopped is the one reported.
    const Case cases[] = {
        {"should-stop", 1, false, DownloadResult::Stopped},
        {"refused chunk", -1, true, DownloadResult::Aborted},
        {"both: stopped wins", 1, true, DownloadResult::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::RecordingCallback callback;
        callback.stopAfterChunks = c.stopAfter;
        callback.refuseData = c.refuse;
        EXPECT_TRUE(Run(callback, server.Url("/big")));
        EXPECT_EQ(callback.FinalResult(), c.result);
        EXPECT_EQ(callback.FinishedCount(), 1);
        // The body need not be empty: RecordingCallback appends a chunk even when it refuses it.
        EXPECT_LT(callback.Body().size(), size_t{1} << 20);
    }
}

TEST_F(DownloadLoopback, RedirectsReportOnlyTheFinalResponse) {
    for (bool synchronous : {false, true}) {
        KvTest::RecordingCallback callback;
        callback.synchronous = synchronous;
        EXPECT_TRUE(Run(callback, server.Url("/redirect")));
        EXPECT_EQ(callback.FinalResult(), DownloadResult::Success);
        EXPECT_EQ(callback.Body(), "hello world");
        Events events = callback.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "status 200"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "last-modified from the redirect"), 0);
        // The final response's own header comes through, and just once.
        EXPECT_EQ(std::count(events.begin(), events.end(), "last-modified Tue, 15 Nov 1994 12:45:26 GMT"), 1);
    }
}

TEST_F(DownloadLoopback, RedirectsAreBoundedAndOnlyToHttp) {
    // The first path never reaches a final response and the second leaves HTTP. Both end as Failed
    // when asynchronous but as ConnectionFailed when synchronous, so code that compares results
    // must know the mode.
    for (const char* path : {"/loop", "/to-ftp"}) {
        SCOPED_TRACE(path);
        KvTest::RecordingCallback async;
        EXPECT_TRUE(Run(async, server.Url(path)));
        EXPECT_EQ(async.FinalResult(), DownloadResult::Failed);
        KvTest::RecordingCallback sync;
        sync.synchronous = true;
        EXPECT_FALSE(Run(sync, server.Url(path)));
        EXPECT_EQ(sync.FinalResult(), DownloadResult::ConnectionFailed);
        EXPECT_TRUE(sync.Body().empty());
    }
}

TEST_F(DownloadLoopback, OtherSchemesAreNotLoaded) {
    KvTest::RecordingCallback callback;
    // This file exists on Unix systems, so the empty body shows that it was not read.
    EXPECT_TRUE(Run(callback, "file:///etc/passwd"));
    EXPECT_EQ(callback.FinalResult(), DownloadResult::Failed);
    EXPECT_TRUE(callback.Body().empty());
}

TEST_F(DownloadLoopback, SlowServerRunsIntoTheIdleTimeout) {
    KvTest::RecordingCallback async;
    async.timeoutMs = 1000;
    KvTest::RecordingCallback sync;
    sync.timeoutMs = 1000;
    sync.synchronous = true;
    // Called without Run so that this request is under way while the synchronous one below blocks.
    // Both time-outs of 1000 ms lie well inside the five seconds /slow may wait.
    EXPECT_TRUE(DownloadURL(server.Url("/slow").c_str(), &async));
    EXPECT_FALSE(DownloadURL(server.Url("/slow").c_str(), &sync));
    EXPECT_EQ(sync.FinalResult(), DownloadResult::ConnectionFailed);
    ASSERT_TRUE(async.WaitFinished());
    EXPECT_EQ(async.FinalResult(), DownloadResult::TimedOut);
    // No status event comes before the end, because the handler has not answered yet.
    EXPECT_EQ(async.Events(), Events{"finished 2"});
}

// A server that answers and then sends a few bytes every 200 ms is never
// silent for a second: the time-out bounds the whole request all the same.
TEST(DownloadRawServer, ATricklingAnswerRunsIntoTheTimeout) {
    // 600 pieces of 5 bytes make up the 3000 announced. At 200 ms each the whole answer would take
    // 120 seconds, so a limit on silence alone would not end it within the test's wait.
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n"};
    pieces.insert(pieces.end(), 600, "12345");
    KvTest::RawHttpResponder forAsync(pieces, 200);
    // A responder serves one connection at a time, so each request gets its own; sharing one would
    // leave the second waiting in the queue.
    KvTest::RawHttpResponder forSync(pieces, 200);
    KvTest::RecordingCallback async;
    async.timeoutMs = 1000;
    KvTest::RecordingCallback sync;
    sync.timeoutMs = 1000;
    sync.synchronous = true;
    EXPECT_TRUE(DownloadURL(forAsync.Url().c_str(), &async));
    EXPECT_FALSE(DownloadURL(forSync.Url().c_str(), &sync));
    EXPECT_EQ(sync.FinalResult(), DownloadResult::ConnectionFailed);
    ASSERT_TRUE(async.WaitFinished());
    EXPECT_EQ(async.FinalResult(), DownloadResult::TimedOut);
    EXPECT_LT(async.Body().size(), 3000u);
}

// A range's bound grows with its length: a steady answer slower than the
// time-out alone allows is still taken whole.
TEST(DownloadRawServer, ARangeGetsTimeForItsLength) {
    std::vector<std::string> pieces = {"HTTP/1.1 206 Partial Content\r\nContent-Length: 65536\r\n"
                                       "Content-Range: bytes 0-65535/65536\r\n\r\n"};
    // 16 pieces of 4096 bytes are the 65536 announced. A pause of 100 ms before each adds up to
    // 1600 ms, more than the 1000 ms time-out set below.
    pieces.insert(pieces.end(), 16, std::string(4096, 'r'));
    KvTest::RawHttpResponder responder(pieces, 100);
    KvTest::RecordingCallback callback;
    callback.timeoutMs = 1000;
    // The ends are inclusive, so this is 65536 bytes, the length from which the extra time
    // follows.
    callback.range = {0, 65535};
    EXPECT_TRUE(DownloadURL(responder.Url().c_str(), &callback));
    ASSERT_TRUE(callback.WaitFinished());
    EXPECT_EQ(callback.FinalResult(), DownloadResult::Success);
    EXPECT_EQ(callback.Body().size(), 65536u);
}

TEST(DownloadClosedPort, FailsWithoutAResponse) {
    std::string url = "http://127.0.0.1:" + std::to_string(KvTest::UnusedLoopbackPort()) + "/x";
    KvTest::RecordingCallback async;
    EXPECT_TRUE(DownloadURL(url.c_str(), &async));
    ASSERT_TRUE(async.WaitFinished());
    // With nobody listening there is no status to report, so the end is the sole event. Its number
    // differs between the two modes: 1 here, 8 for the synchronous call.
    EXPECT_EQ(async.Events(), Events{"finished 1"});
    KvTest::RecordingCallback sync;
    sync.synchronous = true;
    EXPECT_FALSE(DownloadURL(url.c_str(), &sync));
    EXPECT_EQ(sync.Events(), Events{"finished 8"});
}

TEST(DownloadRawServer, HeaderNamesInAnyCaseAnd64BitLengths) {
    KvTest::RawHttpResponder responder(
        {"HTTP/1.1 200 OK\r\ncontent-length: 5000000000\r\n"
         "last-modified: then\r\nConnection: close\r\n\r\n"});
    KvTest::RecordingCallback callback;
    // A HEAD answer has no body, so the length can be announced without sending 5 GB. The value is
    // above 4294967296 and would come out as 705032704 if cut to 32 bits.
    callback.wantsBody = false;
    EXPECT_TRUE(DownloadURL(responder.Url("/file").c_str(), &callback));
    ASSERT_TRUE(callback.WaitFinished());
    EXPECT_EQ(callback.Events(),
              (Events{"status 200", "ok", "length 5000000000", "last-modified then", "finished 0"}));
    // rfind with position 0 matches only at the start, so this checks the beginning of the request
    // line.
    EXPECT_EQ(responder.LastRequest().rfind("HEAD /file HTTP/1.1", 0), 0u);
}

TEST(DownloadRawServer, AConnectionCutMidBodyIsLost) {
    KvTest::RawHttpResponder responder({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "only ten.."}, 20);
    KvTest::RecordingCallback async;
    EXPECT_TRUE(DownloadURL(responder.Url().c_str(), &async));
    ASSERT_TRUE(async.WaitFinished());
    EXPECT_EQ(async.FinalResult(), DownloadResult::ConnectionFailed);
    // The ten bytes that arrived were handed over before the loss was noticed, so an asynchronous
    // caller may hold part of a body when the request fails.
    EXPECT_EQ(async.Body(), "only ten..");
    KvTest::RecordingCallback sync;
    sync.synchronous = true;
    EXPECT_FALSE(DownloadURL(responder.Url().c_str(), &sync));
    // The synchronous request reports neither the 200 nor the ten bytes: a body that breaks off
    // leaves just the end event.
    EXPECT_EQ(sync.Events(), Events{"finished 8"});
}

TEST(DownloadRawServer, ASynchronousBodyBeyondTheCapFails) {
    // Announces one byte more than the cap but sends three. The request must fail on the announced
    // length; reading on would meet a cut connection and finish with 8, as in the test above.
    KvTest::RawHttpResponder responder({"HTTP/1.1 200 OK\r\nContent-Length: " +
                                        std::to_string(Korvanta::URL::kMaxInMemoryBody + 1) + "\r\n\r\nxyz"});
    KvTest::RecordingCallback sync;
    sync.synchronous = true;
    EXPECT_FALSE(DownloadURL(responder.Url().c_str(), &sync));
    EXPECT_EQ(sync.Events(), Events{"finished 1"});
}

// A callback's own smaller bound: the body is not read past it, and the
// request ends as a refused body does.
TEST(DownloadRawServer, ASynchronousBodyBeyondTheCallbacksBoundIsRefused) {
    struct Case {
        size_t bound;
        Events events;
    };
    // The bound is inclusive: 11 bytes pass a bound of 11, while a bound of 10 ends the request
    // after the header events, with no data at all.
    for (const Case& c : {Case{11, Events{"status 200", "ok", "length 11", "data", "finished 0"}},
                          Case{10, Events{"status 200", "ok", "length 11", "finished 5"}}}) {
        KvTest::RawHttpResponder responder({"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"});
        KvTest::RecordingCallback sync;
        sync.synchronous = true;
        sync.maxBodyLength = c.bound;
        EXPECT_EQ(DownloadURL(responder.Url().c_str(), &sync), c.bound == 11) << c.bound;
        EXPECT_EQ(sync.Events(), c.events) << c.bound;
    }
}

TEST(DownloadRawServer, NotAnHttpResponse) {
    // The connection works and bytes arrive, but they hold no HTTP status line, so the result is
    // Failed, not ConnectionFailed.
    KvTest::RawHttpResponder responder({"SSH-2.0-OpenSSH\r\n"});
    KvTest::RecordingCallback callback;
    EXPECT_TRUE(DownloadURL(responder.Url().c_str(), &callback));
    ASSERT_TRUE(callback.WaitFinished());
    EXPECT_EQ(callback.FinalResult(), DownloadResult::Failed);
}

}  // namespace
