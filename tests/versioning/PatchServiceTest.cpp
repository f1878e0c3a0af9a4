// The version report, the answer's parser, and the POST with its retries
// and log lines against a scripted patch service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include "testbed/net/LoopbackHttpServer.h"
#include "versioning/report/PatchServiceQuery.h"
#include "versioning/report/PatchServiceResponseParser.h"
#include "versioning/report/VersionReport.h"

namespace KvTest {
namespace {

using namespace Version;

TEST(PatchServiceTest, VersionReports) {
    EXPECT_EQ(BuildVersionReport("Ald", {}), "<version program=\"Ald\"></version>");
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
    EXPECT_EQ(answer[ComponentRecord("Tvrk", "Mac", "", "")], "first");
    EXPECT_EQ(answer[ComponentRecord("Ald", "enUS", "", "")], "two");
    EXPECT_FALSE(PatchServiceResponseParser(posted).Parse("<broken"));
}

TEST(PatchServiceTest, AnswerValuesSplitAtSemicolons) {
    using List = std::list<std::string>;
    EXPECT_EQ(SplitAnswerValues("a; b;;c"), (List{"a", "b", "", "c"}));
    EXPECT_EQ(SplitAnswerValues("x;"), (List{"x", ""}));
    EXPECT_EQ(SplitAnswerValues(""), (List{""}));
    EXPECT_EQ(SplitAnswerValues("  lead ; trail "), (List{"lead ", "trail "}));
}

class PatchServicePostTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.Routes().Post("/patch",
                               [this](const httplib::Request& request, httplib::Response& response) {
                                   const int attempt = ++m_attempts;
                                   m_bodies.push_back(request.body);
                                   if (attempt <= m_failures) {
                                       response.status = 500;
                                       return;
                                   }
                                   response.set_content(m_answer, "text/xml");
                               });
        m_server.Start();
        m_manager = std::make_unique<ComponentManager>(0);
    }

    bool Run(PatchServiceQuery& query, const PostOptions& options = {}) {
        PostOptions quick = options;
        if (!quick.m_sleep) {
            quick.m_sleep = [this](uint32_t) { ++m_sleeps; };
        }
        return query.Run(
            m_records, m_server.Url("/patch").c_str(), [this](const char* line) { m_log.emplace_back(line); },
            quick);
    }

    LoopbackHttpServer m_server;
    std::atomic<int> m_attempts{0};
    int m_failures = 0;
    int m_sleeps = 0;
    std::string m_answer;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_log;
    std::vector<ComponentRecord> m_records{ComponentRecord("Tvrk", "Mac", "", "41"),
                                           ComponentRecord("Ald", "Game", "", "7")};
    std::unique_ptr<ComponentManager> m_manager;
};

TEST_F(PatchServicePostTest, AFirstAttemptThatSucceeds) {
    m_answer =
        "<version><record program=\"Tvrk\" component=\"Mac\">4.1.0.90; "
        "http://x/a;http://y/b</record></version>";
    PatchServiceQuery query(m_manager.get(), "Ald");
    ASSERT_TRUE(Run(query));
    EXPECT_EQ(m_attempts.load(), 1);
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_EQ(m_bodies[0].rfind("<version program=\"Ald\"><record program=\"Tvrk\"", 0), 0u);
    ASSERT_EQ(m_log.size(), 4u);
    EXPECT_EQ(m_log[0], "Post to Patch Service succeeded (1 attempts).");
    EXPECT_EQ(m_log[1], "URL: " + m_server.Url("/patch") + " -- Status: 0");
    EXPECT_EQ(m_log[3], "Response: " + m_answer);
    EXPECT_EQ(query.GetLastStatus(), 0);

    const std::list<std::string>* values = query.Find("Tvrk", "Mac", "whatever");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(*values, (std::list<std::string>{"4.1.0.90", "http://x/a", "http://y/b"}));
    EXPECT_EQ(query.Find("Ald", "Game", ""), nullptr);
    std::string line = "unchanged";
    EXPECT_TRUE(query.GetVersionLine("Ald", "Game", "", &line));
    EXPECT_EQ(line, "unchanged");
    EXPECT_TRUE(query.GetVersionLine("Tvrk", "Mac", "", &line));
    EXPECT_EQ(line, "version=2\r\n");
    std::list<std::string> front{"z"};
    EXPECT_TRUE(query.Details().GetValuesByScan("Tvrk", "Mac", &front));
    EXPECT_EQ(front.front(), "4.1.0.90");
    EXPECT_EQ(front.back(), "z");
}

TEST_F(PatchServicePostTest, TenFailuresPauseBetweenAttempts) {
    m_failures = 100;
    PatchServiceQuery query(m_manager.get(), "Ald");
    EXPECT_FALSE(Run(query));
    EXPECT_EQ(m_attempts.load(), 10);
    EXPECT_EQ(m_sleeps, 9);
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[0], "Post to Patch Service failed (10 attempts).");
    EXPECT_NE(query.GetLastStatus(), 0);
    EXPECT_EQ(query.Find("Tvrk", "Mac", ""), nullptr);
}

TEST_F(PatchServicePostTest, ALaterAttemptSucceedsAndACancelStopsTheRetries) {
    m_failures = 2;
    m_answer = "not xml at all";
    PatchServiceQuery query(m_manager.get(), "Ald");
    ASSERT_TRUE(Run(query));  // an answer that does not parse still counts as success
    EXPECT_EQ(m_attempts.load(), 3);
    EXPECT_EQ(m_log[0], "Post to Patch Service succeeded (3 attempts).");
    EXPECT_EQ(query.Find("Tvrk", "Mac", ""), nullptr);

    m_attempts = 0;
    m_failures = 100;
    m_log.clear();
    PostOptions cancelAfterTwo;
    cancelAfterTwo.m_cancelled = [this] { return m_attempts.load() >= 2; };
    EXPECT_FALSE(Run(query, cancelAfterTwo));
    EXPECT_EQ(m_attempts.load(), 2);
}

}  // namespace
}  // namespace KvTest
