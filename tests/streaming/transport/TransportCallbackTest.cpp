// The transport callbacks: the range read's cut at the end of its range
// (reckoned in 64 bits), what counts as success, the cookie rule, the
// settings they take, the manifest callback's bounded body, and both
// against loopback servers that ignore or break ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/RefCounted.h"
#include "core/time/RateMeter.h"
#include "streaming/StreamingTesting.h"
#include "streaming/servers/ServerList.h"
#include "streaming/transport/HttpCallback.h"
#include "streaming/transport/TransportHttpCallback.h"
#include "streaming/transport/TransportSettings.h"
#include "streaming/url/DownloadURL.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/streaming/url/RawHttpResponder.h"

namespace {

using Korvanta::Streaming::Transport::TransportHttpCallback;
using Korvanta::Streaming::Transport::TransportSettings;
using Korvanta::URL::DownloadResult;

// Puts the process-wide transport settings back when the test ends.
struct SettingsGuard {
    // As a destructor it also runs when a failed ASSERT leaves the test early.
    ~SettingsGuard() { Korvanta::Streaming::Transport::ResetTransportSettingsForTesting(); }
};

// Hands the string over as one network chunk and returns OnData's answer, which stays true even
// when the chunk is cut.
bool Feed(TransportHttpCallback& callback, const std::string& chunk) {
    return callback.OnData(reinterpret_cast<const uint8_t*>(chunk.data()),
                           static_cast<int32_t>(chunk.size()));
}

// The range 0-9 has room for ten bytes. Complete does not turn true on the tenth byte but on the
// first chunk that no longer fits or that arrives when the room is gone, even an empty one. That
// is why ten bytes exactly leave it false.
TEST(TransportHttpCallback, FillsItsRangeAndNoMore) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string target;
        bool complete;
    };
    const Case cases[] = {
        {"one long chunk is cut", {std::string(25, 'x')}, std::string(10, 'x'), true},
        {"exactly the range", {"0123456789"}, "0123456789", false},
        {"a chunk after the range is full", {"0123456789", "more"}, "0123456789", true},
        {"an empty chunk after the range is full", {"0123456789", ""}, "0123456789", true},
        {"two chunks that cross the end", {"012345", "6789AB"}, "0123456789", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with old text to show that constructing the callback empties the target.
        std::string target = "left over";
        TransportHttpCallback callback(64, &target);
        EXPECT_TRUE(target.empty());
        callback.SetRange(0, 9);
        for (const auto& chunk : c.chunks) {
            EXPECT_TRUE(Feed(callback, chunk));
        }
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(callback.Complete(), c.complete);
        // The wish to end the transfer shows here, not in OnData's return value, which was true
        // for each chunk above.
        EXPECT_EQ(callback.ShouldStop(), c.complete);
        // Received counts the bytes kept, not those offered: 25 fed into ten bytes of room count
        // as 10.
        EXPECT_EQ(callback.Received(), static_cast<int64_t>(c.target.size()));
    }
}

TEST(TransportHttpCallback, RoomIsReckonedIn64Bits) {
    std::string target;
    TransportHttpCallback callback(0, &target);
    // 4 GiB + 10 bytes: a 32-bit room would be 10 and cut the first chunk.
    callback.SetRange(0, (int64_t{1} << 32) + 9);
    EXPECT_TRUE(Feed(callback, std::string(100, 'y')));
    EXPECT_EQ(target.size(), 100u);
    EXPECT_FALSE(callback.Complete());

    std::string edge;
    TransportHttpCallback far(0, &edge);
    // A range at the very top of the 64-bit scale: last - first + 1 is 5, but computing last + 1
    // first would overflow. Of the eight bytes fed, five fit.
    far.SetRange(INT64_MAX - 4, INT64_MAX);
    EXPECT_TRUE(Feed(far, "abcdefgh"));
    EXPECT_EQ(edge, "abcde");
    EXPECT_TRUE(far.Complete());
}

TEST(TransportHttpCallback, SuccessMeansSuccessOrStopped) {
    std::string target;
    TransportHttpCallback callback(0, &target);
    // One callback takes all eleven values in turn, so success has to be taken back as well as
    // given: value 1 must undo what value 0 set. A stopped transfer counts as success because a
    // callback that has its bytes ends the transfer itself.
    for (int value = 0; value <= 10; ++value) {
        auto result = static_cast<DownloadResult>(value);
        callback.OnFinished(result);
        callback.WaitForCompletion();
        EXPECT_EQ(callback.Result(), result);
        EXPECT_EQ(callback.Succeeded(), value == 0 || value == 9) << value;
    }
    // The loop ended on 10, a failure, so success is set again first; otherwise one could not see
    // that 13 leaves it alone.
    callback.OnFinished(DownloadResult::Success);
    callback.OnFinished(static_cast<DownloadResult>(13));  // out of the table: success stays
    callback.WaitForCompletion();
    EXPECT_TRUE(callback.Succeeded());
    EXPECT_EQ(static_cast<int>(callback.Result()), 13);
}

TEST(TransportHttpCallback, ResetClearsTheAttemptAndKeepsItsSettings) {
    std::string target;
    TransportHttpCallback callback(0, &target);
    // Room for four bytes, so the five fed below overflow it and make the callback complete.
    callback.SetRange(100, 103);
    callback.SetTimeoutMs(777);
    callback.SetCookie("session", "abc");
    callback.OnStatusCode(206);
    EXPECT_TRUE(Feed(callback, "wxyz!"));
    callback.OnFinished(DownloadResult::Stopped);
    callback.WaitForCompletion();
    ASSERT_TRUE(callback.Complete());
    ASSERT_TRUE(callback.Succeeded());

    callback.Reset();
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(callback.Received(), 0);
    EXPECT_FALSE(callback.Complete());
    EXPECT_FALSE(callback.ShouldStop());
    // Succeeded is state of its own and is not worked out from Result: it is false here while
    // Result still says Stopped. Result and Status go on describing the previous attempt after a
    // reset, so a caller must not read them as the new one's.
    EXPECT_FALSE(callback.Succeeded());
    EXPECT_EQ(callback.GetRange().first, 100);
    EXPECT_EQ(callback.GetRange().last, 103);
    EXPECT_EQ(callback.GetTimeoutMs(), 777u);
    EXPECT_STREQ(callback.GetCookie().value, "abc");
    EXPECT_EQ(callback.Result(), DownloadResult::Stopped);
    EXPECT_EQ(callback.Status(), 206);
    // The next attempt fills the same range from its start.
    EXPECT_TRUE(Feed(callback, "abcd"));
    EXPECT_EQ(target, "abcd");
}

TEST(TransportHttpCallback, CookieOnlyWhenBothPartsAreSet) {
    std::string target;
    TransportHttpCallback callback(0, &target);
    EXPECT_EQ(callback.GetCookie().name, nullptr);
    // With an empty value the name is withheld too, so a caller can test either pointer for null.
    callback.SetCookie("session", "");
    EXPECT_EQ(callback.GetCookie().name, nullptr);
    EXPECT_EQ(callback.GetCookie().value, nullptr);
    callback.SetCookie("session", "abc");
    EXPECT_STREQ(callback.GetCookie().name, "session");
    EXPECT_STREQ(callback.GetCookie().value, "abc");
}

TEST(TransportHttpCallback, TakesTheProcessSettings) {
    // Declared before any setting changes, because the setters below act on the whole process and
    // later tests expect the defaults.
    SettingsGuard guard;
    std::string target;
    TransportHttpCallback before(0, &target);
    // These are the defaults, so the test needs settings that nobody has changed before it.
    EXPECT_EQ(before.GetTimeoutMs(), 10000u);
    EXPECT_FALSE(before.IsSynchronous());
    EXPECT_EQ(before.GetRange().first, 0);
    EXPECT_EQ(before.GetRange().last, 0);

    TransportSettings::Get().SetTimeoutMs(1234);
    TransportSettings::Get().SetSynchronous(true);
    // A null value is accepted and reads back as an empty string, as the last check shows.
    TransportSettings::Get().SetCookie("n", nullptr);
    TransportHttpCallback after(0, &target);
    EXPECT_EQ(after.GetTimeoutMs(), 1234u);
    EXPECT_EQ(before.GetTimeoutMs(), 10000u);  // taken at construction
    EXPECT_TRUE(before.IsSynchronous());       // read at the question
    EXPECT_EQ(TransportSettings::Get().CookieName(), "n");
    EXPECT_EQ(TransportSettings::Get().CookieValue(), "");
}

TEST(TransportSettings, DownloadRateText) {
    // The text comes from the process-wide meter. This is a precondition: a transfer counted
    // earlier in the same process would make the expected text wrong.
    ASSERT_EQ(Korvanta::Time::RateMeter::Global().ByteTotal(), 0u);
    EXPECT_EQ(Korvanta::Streaming::Transport::FormatDownloadRate(), "b,0");
}

TEST(HttpCallback, CollectsTheBodyAndKeepsCancelOverResets) {
    System_Streaming::HttpCallback callback;
    EXPECT_TRUE(callback.IsSynchronous());
    EXPECT_EQ(callback.GetTimeoutMs(), 60000u);
    const uint8_t bytes[] = {'a', 'b', 'c'};
    // An empty chunk is accepted and adds nothing, so the total below is 3 + 2 = 5.
    EXPECT_TRUE(callback.OnData(bytes, 0));
    EXPECT_TRUE(callback.OnData(bytes, 3));
    EXPECT_TRUE(callback.OnData(bytes, 2));
    EXPECT_EQ(callback.Body(), "abcab");
    EXPECT_EQ(callback.Total(), 5);
    callback.OnFinished(DownloadResult::NotModified);
    callback.WaitForCompletion();
    EXPECT_EQ(callback.Result(), DownloadResult::NotModified);

    // A chunk that would take the body past the in-memory cap is refused
    // before a byte of it is read.
    EXPECT_FALSE(callback.OnData(bytes, INT32_MAX));
    // The refused chunk leaves the total alone. The array holds three bytes, so reading it at the
    // length claimed would run far past its end.
    EXPECT_EQ(callback.Total(), 5);

    // Between attempts only the body goes.
    callback.SetTimeoutMs(5);
    callback.ClearBody();
    EXPECT_TRUE(callback.Body().empty());
    EXPECT_EQ(callback.Total(), 0);
    EXPECT_EQ(callback.Result(), DownloadResult::NotModified);
    EXPECT_EQ(callback.GetTimeoutMs(), 5u);
    // Puts a byte back in the body so that the Reset below has something to clear.
    EXPECT_TRUE(callback.OnData(bytes, 1));

    // Reset goes further than ClearBody: the result returns to Success and the timeout from 5 to
    // 60000. The cancel request survives it, so a cancel that arrives between two attempts still
    // stops the next one.
    callback.SetCancel(true);
    callback.Reset();
    EXPECT_TRUE(callback.Body().empty());
    EXPECT_EQ(callback.Total(), 0);
    EXPECT_EQ(callback.Result(), DownloadResult::Success);
    EXPECT_EQ(callback.GetTimeoutMs(), 60000u);
    EXPECT_TRUE(callback.ShouldStop());
}

// A range read the way the streaming reads make one: asynchronous, waiting
// on the callback's completion event.
TEST(TransportLoopback, ServersThatIgnoreOrBreakRanges) {
    const std::string body = "0123456789abcdefghijklmno";  // 25 bytes
    struct Case {
        const char* name;
        std::string response;
        DownloadResult result;
        bool complete;
    };
    // Ten bytes are asked for. The first two servers send 25, so the callback keeps ten and ends
    // the transfer, giving Stopped and a true Complete. The third sends ten and the transfer ends
    // by itself, giving Success and a false Complete. Each of them counts as succeeded.
    const Case cases[] = {
        {"ignores the range", "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n" + body, DownloadResult::Stopped,
         true},
        {"sends more than asked",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-24/25\r\nContent-Length: 25\r\n\r\n" + body,
         DownloadResult::Stopped, true},
        {"answers exactly", "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + body.substr(0, 10),
         DownloadResult::Success, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::RawHttpResponder responder({c.response});
        std::string target;
        TransportHttpCallback callback(16, &target);
        callback.SetRange(0, 9);
        // A fatal check, because the wait below relies on a started request to end it.
        ASSERT_TRUE(Korvanta::URL::DownloadURL(responder.Url("/part").c_str(), &callback));
        callback.WaitForCompletion();
        EXPECT_EQ(callback.Result(), c.result);
        EXPECT_TRUE(callback.Succeeded());
        EXPECT_EQ(callback.Complete(), c.complete);
        // The range begins at byte 0, so even the 200 answer, which starts at the top of the file,
        // opens with the bytes asked for.
        EXPECT_EQ(target, body.substr(0, 10));
        // The leading line break ties the match to the start of a header line.
        EXPECT_NE(responder.LastRequest().find("\r\nRange: bytes=0-9"), std::string::npos);
    }
}

TEST(TransportLoopback, ThroughAServerList) {
    KvTest::LoopbackHttpServer server;
    server.Routes().Get("/data/manifest", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("manifest text", "text/plain");
    });
    // The handler supplies all ten digits and cpp-httplib cuts them to the range asked for, so
    // bytes 2 to 5 arrive as 2345. Without a Range header the status would be 200, which the check
    // on 206 below would catch.
    server.Routes().Get("/data/part", [](const httplib::Request& request, httplib::Response& response) {
        response.status = request.has_header("Range") ? 206 : 200;
        response.set_content("0123456789", "application/octet-stream");
    });
    server.Start();
    Korvanta::Jobs::RefPtr<Korvanta::URL::ServerList> list(new Korvanta::URL::ServerList);
    // The base ends in a slash, so the bare names given to the list meet the routes registered
    // above.
    list->AddServer(server.Url("/data/").c_str());

    System_Streaming::HttpCallback manifest;
    EXPECT_TRUE(list->DownloadURL("manifest", &manifest, 100));
    EXPECT_EQ(manifest.Body(), "manifest text");  // synchronous: done on return
    EXPECT_EQ(manifest.Result(), DownloadResult::Success);

    std::string target;
    TransportHttpCallback part(16, &target);
    part.SetRange(2, 5);
    EXPECT_TRUE(list->DownloadURL("part", &part, 100));
    // This callback is asynchronous by default, unlike the manifest one, so status and target must
    // not be read before the wait returns.
    part.WaitForCompletion();
    EXPECT_EQ(part.Status(), 206);
    EXPECT_TRUE(part.Succeeded());
    EXPECT_EQ(target, "2345");

    // The walk answers whether the request started; the outcome is the
    // callback's.
    System_Streaming::HttpCallback missing;
    EXPECT_TRUE(list->DownloadURL("nothing", &missing, 100));
    EXPECT_EQ(missing.Result(), DownloadResult::NotFound);
}

}  // namespace
