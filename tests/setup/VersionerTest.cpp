// The versioner against a patch-service peer on 127.0.0.1: the setup
// product's answer of four values and of three, an unreachable service, an
// error answer, and the records it posts for each edition.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "setup/BootstrapperException.h"
#include "setup/GameInstall.h"
#include "setup/Versioner.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

using Bootstrapper::Versioner;

// Puts the edition back as the process had it.
class EditionGuard {
public:
    // Takes the edition at construction, so it has to exist before a test calls DetectEdition.
    EditionGuard() : m_edition(Bootstrapper::GameInstall::GetEdition()) {}
    ~EditionGuard() {
        // Indexed by the saved edition number, so the order must follow the numbers GetEdition
        // returns: 1 goes back in as "Beta". The edition is set through its name, and a number
        // above 2 would read past the array.
        static const char* const kNames[] = {"", "Beta", "Public Test"};
        Bootstrapper::GameInstall::DetectEdition(kNames[m_edition]);
    }

private:
    int m_edition;
};

// Runs a real HTTP exchange on the loopback interface. A test sets the answer or status first,
// calls the versioner, then looks at the posted body and the log.
class VersionerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler runs on a server thread, hence the lock around the shared members. The body
        // is kept before the status is looked at, so a request answered with an error is recorded
        // as well.
        m_server.Routes().Post("/patch",
                               [this](const httplib::Request& request, httplib::Response& response) {
                                   std::lock_guard<std::mutex> hold(m_peerLock);
                                   m_body = request.body;
                                   if (m_status != 200) {
                                       response.status = m_status;
                                       return;
                                   }
                                   response.set_content(m_answer, "text/xml");
                               });
        m_server.Start();
        m_log.open(m_dir.Path().c_str());
        // Replaces the sleep with one that returns at once, so waits made through this hook cost
        // the tests no time.
        m_options.m_sleep = [](uint32_t) {};
    }

    // Builds an answer with two records: the product's own, whose text is the semicolon-separated
    // values, and the cdn record, whose text is a plain address.
    std::string Answer(const std::string& product, const std::string& values) {
        return "<version><record program=\"" + product + "\" component=\"Mac\">" + values +
               "</record><record program=\"Agnt\" component=\"cdn\">http://cdn.example/</record></version>";
    }

    // The peer's thread uses the members below, so it ends before they do.
    void TearDown() override { m_server.Stop(); }

    // The peer's thread reads and writes these too.
    void SetAnswer(const std::string& answer) {
        std::lock_guard<std::mutex> hold(m_peerLock);
        m_answer = answer;
    }
    // With a status other than 200 the peer sends no content, whatever answer was set.
    void SetStatus(int status) {
        std::lock_guard<std::mutex> hold(m_peerLock);
        m_status = status;
    }
    std::string Body() {
        std::lock_guard<std::mutex> hold(m_peerLock);
        return m_body;
    }

    // Reads the log back from disk while m_log is still open, so it sees only what has already
    // been written out.
    std::string LogText() { return ReadTextFile(m_log.path()); }
    static std::string ReadTextFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir m_dir;
    LoopbackHttpServer m_server;
    Bootstrapper::SetupLog m_log;
    Version::ComponentManager m_manager{0};
    Version::PostOptions m_options;
    std::mutex m_peerLock;
    int m_status = 200;
    std::string m_answer, m_body;
    // A member rather than a local of the beta test, so the edition is restored even when an
    // assertion ends a test early.
    EditionGuard m_edition;
};

// The values are split at the semicolons: index 0 is the location and index 3 the build, here
// 12345. The x and y between them don't show in the results.
TEST_F(VersionerTest, FourValuesGiveTheLocationAndTheBuild) {
    const std::string product = Bootstrapper::GameInstall::GetProductCode();
    SetAnswer(Answer(product, "http://dl.example/setup.mfil;x;y;12345"));
    Versioner versioner(m_server.Url("/patch"), &m_manager, m_options);
    std::string url;
    // Starts at a value the answer doesn't contain, so a build that was written can be told from
    // one left alone.
    int32_t latest = 7;
    versioner.getLatestVersion(&url, &latest, &m_log);
    EXPECT_EQ(url, "http://dl.example/setup.mfil");
    EXPECT_EQ(latest, 12345);
    EXPECT_EQ(versioner.cdn(), "http://cdn.example/");
    // The request names two programs, this fixed one and the edition's product, each with version
    // 1.
    EXPECT_NE(Body().find("<record program=\"Tvrk\" component=\"Mac\" version=\"1\" />"), std::string::npos);
    EXPECT_NE(Body().find("<record program=\"" + product + "\" component=\"Mac\" version=\"1\" />"),
              std::string::npos);
    EXPECT_NE(LogText().find("Post to Patch Service succeeded (1 attempts)."), std::string::npos);
}

// With three values the last index is 2, so reading index 3 fails. That is logged and not thrown:
// the location is still delivered and latest keeps its 7.
TEST_F(VersionerTest, ThreeValuesKeepTheBuildAndLogTheMissingIndex) {
    SetAnswer(Answer(Bootstrapper::GameInstall::GetProductCode(), "http://dl.example/setup.mfil;x;y"));
    Versioner versioner(m_server.Url("/patch"), &m_manager, m_options);
    std::string url;
    int32_t latest = 7;
    versioner.getLatestVersion(&url, &latest, &m_log);
    EXPECT_EQ(url, "http://dl.example/setup.mfil");
    EXPECT_EQ(latest, 7);
    EXPECT_NE(LogText().find("Versioner caught string out of range exception using index: 3 - "),
              std::string::npos);
}

TEST_F(VersionerTest, TheBetaEditionAsksUnderItsOwnCode) {
    // Has to come before the versioner runs, because the edition decides which product code is
    // asked for.
    Bootstrapper::GameInstall::DetectEdition("Beta");
    SetAnswer(
        "<version><record program=\"QZNR\" component=\"Mac\">http://retail;x;y;1</record>"
        "<record program=\"QZNB\" component=\"Mac\">http://beta;x;y;2</record></version>");
    Versioner versioner(m_server.Url("/patch"), &m_manager, m_options);
    std::string url;
    int32_t latest = 0;
    versioner.getLatestVersion(&url, &latest, &m_log);
    EXPECT_EQ(url, "http://beta");
    EXPECT_EQ(latest, 2);
    EXPECT_NE(Body().find("program=\"QZNB\""), std::string::npos);
}

// An error status and a refused connection surface as different exception types. Both calls share
// the same outputs, and the checks at the end show that neither call wrote to them.
TEST_F(VersionerTest, FailedExchangesBecomeTheSetupsExceptions) {
    SetStatus(404);
    std::string url;
    int32_t latest = 7;
    EXPECT_THROW(
        Versioner(m_server.Url("/patch"), &m_manager, m_options).getLatestVersion(&url, &latest, &m_log),
        Bootstrapper::ServerErrorException);
    // A port nobody listens on, so the connection fails without the fixture's server being
    // involved.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/patch";
    EXPECT_THROW(Versioner(nobody, &m_manager, m_options).getLatestVersion(&url, &latest, &m_log),
                 Bootstrapper::BadConnectionException);
    EXPECT_EQ(latest, 7);
    EXPECT_TRUE(url.empty());
}

TEST(VersionerStates, ConnectionAndServerErrors) {
    // 2 is a time-out of the POST (its own 60-second limit, not waited for here).
    for (int32_t state : {1, 2, 7, 8}) {
        EXPECT_TRUE(Versioner::IsConnectionErrorState(state)) << state;
        EXPECT_FALSE(Versioner::IsServerErrorState(state)) << state;
    }
    for (int32_t state : {3, 6, 10}) {
        EXPECT_TRUE(Versioner::IsServerErrorState(state)) << state;
    }
    // These states belong to neither group, so neither predicate may claim them.
    for (int32_t state : {0, 4, 5, 9}) {
        EXPECT_FALSE(Versioner::IsConnectionErrorState(state) || Versioner::IsServerErrorState(state))
            << state;
    }
    std::string out = "kept";
    // A missing list is reported as false, even for index 0, and the output string keeps its old
    // text.
    EXPECT_FALSE(Versioner::safeAt(&out, nullptr, 0));
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace KvTest
