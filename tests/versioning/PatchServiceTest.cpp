// The version report, the answer's parser, and the POST with its retries
// and log lines against a scripted patch service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "testbed/net/LoopbackHttpServer.h"
#include "tests/support/ScopedRestore.h"
#include "versioning/report/HttpPostCallback.h"
#include "versioning/report/PatchServiceQuery.h"
#include "versioning/report/PatchServiceResponseParser.h"
#include "versioning/report/VersionReport.h"

namespace KvTest {
namespace {

using namespace Version;

// Covers the exchange with the patch service, from building the report to reading values out of
// the answer. The first tests call the report builder, the answer parser and the value splitter
// directly. The later ones post through a query to a local HTTP server whose route hands every
// request to a scripted service, and then compare attempts, request bodies, log lines and results.
// Pauses between attempts are replaced by a counter, so retries cost no waiting. Script and
// counters last for a whole test, so one that runs several posts resets what it counts.
TEST(PatchServiceTest, VersionReports) {
    EXPECT_EQ(BuildVersionReport("Ald", {}), "<version program=\"Ald\"></version>");
    // The path "/p" does not appear in the report; program, component and version do.
    EXPECT_EQ(BuildVersionReport("Ald", {ComponentRecord("Tvrk", "Mac", "/p", "1.2"),
                                         ComponentRecord("Ald", "Gam", "", "x")}),
              "<version program=\"Ald\"><record program=\"Tvrk\" component=\"Mac\" version=\"1.2\" />"
              "<record program=\"Ald\" component=\"Gam\" version=\"x\" /></version>");
    // A version text cannot add attributes or elements.
    EXPECT_EQ(BuildVersionReport("Ald", {ComponentRecord("Ald", "Game", "", "1\" x=\"<&")}),
              "<version program=\"Ald\"><record program=\"Ald\" component=\"Game\" version=\"1&quot; "
              "x=&quot;&lt;&amp;\" />"
              "</version>");
}

TEST(PatchServiceTest, AnswersMatchPostedRecordsOnce) {
    const std::vector<ComponentRecord> posted{ComponentRecord("Tvrk", "Mac", "", "1"),
                                              ComponentRecord("Ald", "Game", "", "2"),
                                              ComponentRecord("Ald", "enUS", "", "3")};
    PatchServiceResponseParser parser(posted);
    // Five records give two results. "Macs" claims the posted "Mac", so the later "Mac" finds it
    // already answered; the record with component ahead of program is passed over; "Ma" matches
    // none of the posted codes.
    ASSERT_TRUE(
        parser.Parse("<answer>"
                     "<record program=\"Tvrk\" component=\"Macs\">first</record>"
                     "<record program=\"Tvrk\" component=\"Mac\">again</record>"
                     "<record component=\"Game\" program=\"Ald\">ignored</record>"
                     "<record program=\"Ald\" component=\"enUS\">one\ntwo</record>"
                     "<record program=\"Ald\" component=\"Ma\">none</record>"
                     "</answer>"));
    std::map<ComponentRecord, std::string> answer;
    parser.CopyResults(&answer);
    ASSERT_EQ(answer.size(), 2u);
    // Blank path and version are enough for the lookup, because they are not part of the key. A
    // missing key would be added by operator[], so the size is checked before.
    EXPECT_EQ(answer[ComponentRecord("Tvrk", "Mac", "", "")], "first");
    // Of a text with a line break only the last part remains, unlike the version text of the
    // component XML, which is kept whole.
    EXPECT_EQ(answer[ComponentRecord("Ald", "enUS", "", "")], "two");
    EXPECT_FALSE(PatchServiceResponseParser(posted).Parse("<broken"));
}

TEST(PatchServiceTest, AnswerValuesSplitAtSemicolons) {
    using List = std::list<std::string>;
    // Spaces at the start of a value are dropped and those at its end stay. Empty values are kept,
    // so n semicolons always give n + 1 values and an empty text gives one.
    EXPECT_EQ(SplitAnswerValues("a; b;;c"), (List{"a", "b", "", "c"}));
    EXPECT_EQ(SplitAnswerValues("x;"), (List{"x", ""}));
    EXPECT_EQ(SplitAnswerValues(""), (List{""}));
    EXPECT_EQ(SplitAnswerValues("  lead ; trail "), (List{"lead ", "trail "}));
}

// Ignores SIGPIPE and answers how it was handled before.
struct sigaction IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    sigaction(SIGPIPE, &ignore, &saved);
    return saved;
}

// What the scripted service answers and what it was sent; the test writes
// the script while the server's thread reads it, so all of it is locked.
class ScriptedPatchService {
public:
    // The number of failures is compared with the running attempt count, which is not reset here.
    // A test that scripts a second run must set the count back to zero itself, or the new failures
    // are partly or wholly used up.
    void Script(int failures, std::string answer, bool endless = false) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_failures = failures;
        m_answer = std::move(answer);
        m_endless = endless;
    }
    std::vector<std::string> Bodies() const {
        // The copy is made under the lock, so the caller can inspect it while the server's thread
        // goes on adding bodies.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bodies;
    }
    void Serve(const httplib::Request& request, httplib::Response& response) {
        // Counting starts at 1: with two failures scripted, attempts 1 and 2 get status 500 and
        // attempt 3 gets the answer.
        const int attempt = ++m_attempts;
        std::lock_guard<std::mutex> hold(m_lock);
        m_bodies.push_back(request.body);
        if (attempt <= m_failures) {
            response.status = 500;
        } else if (m_endless) {
            // An answer that never ends, counted as far as the client takes it.
            response.set_chunked_content_provider("text/xml", [this](size_t, httplib::DataSink& sink) {
                const std::string piece(16 * 1024, 'x');
                // The write fails once the client has closed the connection, and returning false
                // ends the response. Pieces are counted after a successful write, so the total
                // leaves out the refused one.
                if (!sink.write(piece.data(), piece.size())) {
                    return false;
                }
                m_served += piece.size();
                return true;
            });
        } else {
            response.set_content(m_answer, "text/xml");
        }
    }

    // Atomic rather than locked, because tests read and reset the counters directly, and the
    // cancel check reads this one while a post is running.
    std::atomic<int> m_attempts{0};
    std::atomic<size_t> m_served{0};

private:
    mutable std::mutex m_lock;
    int m_failures = 0;
    std::string m_answer;
    bool m_endless = false;
    std::vector<std::string> m_bodies;
};

class PatchServicePostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The route is in place before the server starts, so the first request already finds it.
        m_server.Routes().Post("/patch", [this](const httplib::Request& request, httplib::Response& response) {
            m_service.Serve(request, response);
        });
        m_server.Start();
        m_manager = std::make_unique<ComponentManager>(0);
    }

    bool Run(PatchServiceQuery& query, const PostOptions& options = {}) {
        // The caller's options are copied so that a missing pause can be filled in; a pause the
        // caller supplies is left alone.
        PostOptions quick = options;
        if (!quick.m_sleep) {
            quick.m_sleep = [this](uint32_t) { ++m_sleeps; };
        }
        // The line is copied into a string, so the pointer need be valid only during the call.
        return query.Run(
            m_records, m_server.Url("/patch").c_str(), [this](const char* line) { m_log.emplace_back(line); },
            quick);
    }

    // An answer the client stops reading leaves the server writing into a
    // closed connection; that must end the write, not the test program.
    ScopedRestore<struct sigaction> m_noSigpipe{IgnoreSigpipe(), [](struct sigaction saved) {
                                                    sigaction(SIGPIPE, &saved, nullptr);
                                                }};
    // Members are destroyed in reverse order: the server goes before the service its route uses,
    // and the old SIGPIPE handling comes back only after the server is gone. Keep this order when
    // adding members.
    ScriptedPatchService m_service;
    LoopbackHttpServer m_server;
    int m_sleeps = 0;
    std::vector<std::string> m_log;
    std::vector<ComponentRecord> m_records{ComponentRecord("Tvrk", "Mac", "", "41"),
                                           ComponentRecord("Ald", "Game", "", "7")};
    std::unique_ptr<ComponentManager> m_manager;
};

TEST_F(PatchServicePostTest, AFirstAttemptThatSucceeds) {
    const std::string answer =
        "<version><record program=\"Tvrk\" component=\"Mac\">4.1.0.90; "
        "http://x/a;http://y/b</record></version>";
    m_service.Script(0, answer);
    PatchServiceQuery query(m_manager.get(), "Ald");
    ASSERT_TRUE(Run(query));
    EXPECT_EQ(m_service.m_attempts.load(), 1);
    const std::vector<std::string> bodies = m_service.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(bodies[0].rfind("<version program=\"Ald\"><record program=\"Tvrk\"", 0), 0u);
    // A successful post writes four lines, the last one being the response; the failing runs below
    // write three.
    ASSERT_EQ(m_log.size(), 4u);
    EXPECT_EQ(m_log[0], "Post to Patch Service succeeded (1 attempts).");
    // The status is the query's own result, where 0 means success, not the HTTP code.
    EXPECT_EQ(m_log[1], "URL: " + m_server.Url("/patch") + " -- Status: 0");
    EXPECT_EQ(m_log[3], "Response: " + answer);
    EXPECT_EQ(query.GetLastStatus(), 0);

    // The version argument does not affect the lookup, which goes by program and component.
    const std::list<std::string>* values = query.Find("Tvrk", "Mac", "whatever");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(*values, (std::list<std::string>{"4.1.0.90", "http://x/a", "http://y/b"}));
    // This component was posted but the answer does not mention it, so there is no entry rather
    // than an empty list.
    EXPECT_EQ(query.Find("Ald", "Game", ""), nullptr);
    std::string line = "unchanged";
    // True does not mean that a line was written: without an answer for the component the caller's
    // text stays as it was.
    EXPECT_TRUE(query.GetVersionLine("Ald", "Game", "", &line));
    EXPECT_EQ(line, "unchanged");
    EXPECT_TRUE(query.GetVersionLine("Tvrk", "Mac", "", &line));
    EXPECT_EQ(line, "version=2\r\n");
    std::list<std::string> front{"z"};
    // The values go in front of what the list already holds instead of replacing it, so "z" ends
    // up last.
    EXPECT_TRUE(query.Details().GetValuesByScan("Tvrk", "Mac", &front));
    EXPECT_EQ(front.front(), "4.1.0.90");
    EXPECT_EQ(front.back(), "z");
}

TEST_F(PatchServicePostTest, TenFailuresPauseBetweenAttempts) {
    // A hundred scripted failures exceed the ten attempts the query makes, so none of them can
    // succeed.
    m_service.Script(100, "");
    PatchServiceQuery query(m_manager.get(), "Ald");
    EXPECT_FALSE(Run(query));
    EXPECT_EQ(m_service.m_attempts.load(), 10);
    // One pause lies between two attempts and none follows the last, so ten attempts make nine.
    EXPECT_EQ(m_sleeps, 9);
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[0], "Post to Patch Service failed (10 attempts).");
    EXPECT_NE(query.GetLastStatus(), 0);
    EXPECT_EQ(query.Find("Tvrk", "Mac", ""), nullptr);
}

TEST_F(PatchServicePostTest, ALaterAttemptSucceedsAndACancelStopsTheRetries) {
    m_service.Script(2, "not xml at all");
    PatchServiceQuery query(m_manager.get(), "Ald");
    ASSERT_TRUE(Run(query));  // an answer that does not parse still counts as success
    EXPECT_EQ(m_service.m_attempts.load(), 3);
    EXPECT_EQ(m_log[0], "Post to Patch Service succeeded (3 attempts).");
    EXPECT_EQ(query.Find("Tvrk", "Mac", ""), nullptr);

    // The count stands at 3 from the first run; left there, the cancel condition below would be
    // true before anything was sent.
    m_service.m_attempts = 0;
    m_service.Script(100, "");
    m_log.clear();
    PostOptions cancelAfterTwo;
    // The condition becomes true when the second request reaches the server, so the run ends at
    // two attempts instead of ten.
    cancelAfterTwo.m_cancelled = [this] { return m_service.m_attempts.load() >= 2; };
    EXPECT_FALSE(Run(query, cancelAfterTwo));
    EXPECT_EQ(m_service.m_attempts.load(), 2);
}

// The answer is a few lines per component: one that outgrows its small
// bound ends the attempt as a refused body does, however long the peer
// would go on.
TEST_F(PatchServicePostTest, AnAnswerBeyondItsBoundEndsTheAttempt) {
    const std::string head = "<version><record program=\"Tvrk\" component=\"Mac\">";
    const std::string tail = "</record></version>";
    const size_t bound = HttpPostCallback::kMaxResponseLength;
    struct Case {
        size_t length;
        bool succeeds;
    };
    // The bound itself is still accepted and one byte more is refused, which pins the limit down
    // exactly.
    for (const Case c : {Case{bound, true}, Case{bound + 1, false}, Case{8 * bound, false}}) {
        m_service.m_attempts = 0;
        m_log.clear();
        // The filler is what remains after the opening and closing text, so the whole answer, not
        // just the value, has the wanted length.
        m_service.Script(0, head + std::string(c.length - head.size() - tail.size(), 'v') + tail);
        // A new query for each case keeps the values of an earlier success from showing up in a
        // later lookup.
        PatchServiceQuery query(m_manager.get(), "Ald");
        EXPECT_EQ(Run(query), c.succeeds) << c.length;
        EXPECT_EQ(query.Find("Tvrk", "Mac", "") != nullptr, c.succeeds) << c.length;
        if (!c.succeeds) {
            // An oversized answer is retried like any other failure until the ten attempts are
            // used up.
            EXPECT_EQ(m_service.m_attempts.load(), 10);
            EXPECT_EQ(query.GetLastStatus(), int32_t(Korvanta::URL::DownloadResult::Aborted));
            EXPECT_EQ(m_log.size(), 3u);
        }
    }

    m_service.m_attempts = 0;
    m_service.Script(0, "", true);
    PatchServiceQuery query(m_manager.get(), "Ald");
    EXPECT_FALSE(Run(query));
    EXPECT_EQ(m_service.m_attempts.load(), 10);
    EXPECT_EQ(query.GetLastStatus(), int32_t(Korvanta::URL::DownloadResult::Aborted));
    // What the peer got out per attempt is the bound and what the
    // connection's buffers held when the client let go, not hundreds of MiB.
    EXPECT_LT(m_service.m_served.load(), size_t(10) * 32 * 1024 * 1024);
}

}  // namespace
}  // namespace KvTest
