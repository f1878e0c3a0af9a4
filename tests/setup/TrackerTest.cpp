// Statistics and the tracker announce: the endpoint a language picks, the
// two URLs of a report, the pending items, the escaping, and a local tracker
// peer that records the announces the setup log's reports make.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

#include "core/sys/MachineId.h"
#include "setup/ReportV2.h"
#include "setup/SetupLog.h"
#include "setup/Tracker.h"
#include "tests/setup/SetupTestSupport.h"

using namespace Bootstrapper;

namespace {

// Follows a report from its items to the announce URLs that are sent. ReportV2 gathers named items
// and builds the stats parameter, and Tracker supplies the endpoint, peer id and key and passes
// the URLs to the installed sender. This state is shared by the whole process, so the tests begin
// from a ReporterReset. Endpoints are set before the language, since setting the language picks
// the URL. A recording sender stands in for the network except in the last test, which sends to a
// local peer.
const Tracker::Endpoints kEndpoints = {"http://us.test:3724/announce", "http://eu.test:3724/announce",
                                       "http://kr.test:3724/announce", "http://cn.test:3724/announce",
                                       "http://tw.test:3724/announce"};

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tracker::SetEndpoints(kEndpoints);
        Tracker::SetSender(sender);
    }

    KvTest::ReporterReset reporter;
    std::shared_ptr<KvTest::RecordingSender> sender = std::make_shared<KvTest::RecordingSender>();
};

TEST_F(TrackerTest, LanguagePicksTheRegionalEndpoint) {
    struct Case {
        const char* lang;
        std::string url;
    };
    for (const Case& c :
         {Case{"ptBR", kEndpoints.us}, Case{"esmx", kEndpoints.us}, Case{"ruRU", kEndpoints.eu},
          Case{"enGB", kEndpoints.eu}, Case{"koKR", kEndpoints.kr}, Case{"zhCN", kEndpoints.cn},
          Case{"zhTW", kEndpoints.tw}, Case{"itIT", ""}, Case{"", ""}, Case{"csCZ", ""}}) {
        // A URL that is already set is kept, so without a reset the first case's US endpoint would
        // still stand for ruRU.
        KvTest::ReporterReset fresh;
        Tracker::SetEndpoints(kEndpoints);
        ReportV2::Initialize("ald", "1", c.lang);
        EXPECT_EQ(Tracker::GetAnnounceUrl(), c.url) << c.lang;
    }
    // An announce URL set before keeps its place.
    KvTest::ReporterReset fresh;
    Tracker::SetEndpoints(kEndpoints);
    Tracker::SetAnnounceUrl("http://own.test/announce");
    Tracker::SetLanguage("deDE");
    EXPECT_EQ(Tracker::GetAnnounceUrl(), "http://own.test/announce");
    EXPECT_EQ(Tracker::GetLanguage(), "deDE");
}

TEST_F(TrackerTest, FlushSendsStartedAndStoppedWithEveryPendingItem) {
    ReportV2::Initialize("ald", "1234", "enUS");
    ReportV2::AddIntItem("stg", 3);
    ReportV2::AddStringItem("sta", "start_agent");
    ReportV2::Flush();
    std::vector<std::string> urls = sender->Urls();
    ASSERT_EQ(urls.size(), 2u);
    const std::regex started(
        R"(http://us\.test:3724/announce\?info_hash=DOVISITALDERMOORLAND&peer_id=[0-9A-F]{20}&key=[0-8]{8})"
        R"(&port=3724&uploaded=0&downloaded=0&left=1&event=started)"
        R"(&stats=app=ald,ver=1234,lang=enUS,stg=3,sta=start_agent)");
    EXPECT_TRUE(std::regex_match(urls[0], started)) << urls[0];
    // The whole URL has to match, so this also proves that the stopped announce carries no stats.
    // Its downloaded and left values are those of the started one swapped.
    const std::regex stopped(
        R"(http://us\.test:3724/announce\?info_hash=DOVISITALDERMOORLAND&peer_id=[0-9A-F]{20}&key=[0-8]{8})"
        R"(&port=3724&uploaded=0&downloaded=1&left=0&event=stopped)");
    EXPECT_TRUE(std::regex_match(urls[1], stopped)) << urls[1];

    // Setting an item again keeps one, moved to the end with the later value.
    ReportV2::AddIntItem("stg", 5);
    EXPECT_EQ(ReportV2::BuildStatsQuery(), "&stats=app=ald,ver=1234,lang=enUS,sta=start_agent,stg=5");
    // 1 shifted left by 40 is 1099511627776, too large for 32 bits, so a value cut short on the
    // way would show.
    ReportV2::AddInt64Item("big", 1ll << 40);
    EXPECT_EQ(ReportV2::BuildStatsQuery(),
              "&stats=app=ald,ver=1234,lang=enUS,sta=start_agent,stg=5,big=1099511627776");

    // The peer id and the key stay the same for the process.
    ReportV2::Flush();
    urls = sender->Urls();
    ASSERT_EQ(urls.size(), 4u);
    // The length covers "&peer_id=" with 9 characters, the id with 20, "&key=" with 5 and the key
    // with 8.
    auto idAndKey = [](const std::string& url) { return url.substr(url.find("&peer_id="), 9 + 20 + 5 + 8); };
    EXPECT_EQ(idAndKey(urls[0]), idAndKey(urls[1]));
    EXPECT_EQ(idAndKey(urls[0]), idAndKey(urls[3]));

    // The peer id is the machine identifier's first ten bytes in hexadecimal.
    Korvanta::Sys::MachineId id{};
    ASSERT_TRUE(Korvanta::Sys::GetMachineId(id));
    EXPECT_EQ(Tracker::GetPeerId(), Tracker::UrlEscape(Tracker::GetPeerId().data(), 20));
    char hex[3];
    // Ten bytes give 20 digits, so the last byte, id[9], fills positions 18 and 19. Comparing
    // everything from 18 on also fixes the id's length.
    std::snprintf(hex, sizeof hex, "%02X", id[9]);
    EXPECT_EQ(Tracker::GetPeerId().substr(18), hex);
}

TEST_F(TrackerTest, NothingIsSentUnlessInitialisedEnabledAndAimed) {
    ReportV2::AddStringItem("sta", "early");
    ReportV2::Flush();  // not initialised
    EXPECT_TRUE(sender->Urls().empty());

    ReportV2::Initialize("ald", "1", "itIT");  // no endpoint for the language
    ReportV2::Flush();
    EXPECT_TRUE(sender->Urls().empty());

    // The reporter is initialised and now has a URL, so only Disable() can hold this flush back.
    Tracker::SetAnnounceUrl(kEndpoints.eu.c_str());
    Tracker::Disable();
    EXPECT_TRUE(Tracker::IsDisabled());
    ReportV2::Flush();
    EXPECT_TRUE(sender->Urls().empty());

    KvTest::ReporterReset fresh;  // no sender: nothing leaves the process
    Tracker::SetEndpoints(kEndpoints);
    ReportV2::Initialize("ald", "1", "enUS");
    ReportV2::Flush();
    EXPECT_TRUE(sender->Urls().empty());
}

TEST_F(TrackerTest, EscapingAndTheSeededKey) {
    // Thirteen characters and a zero byte, passed with their length because the zero would end a C
    // string. The slash stays as it is while the tilde is escaped, and 0xFF, negative where char
    // is signed, must still come out as %FF.
    const std::string bytes = std::string("Az_-./09 ~&,\xff", 13) + std::string(1, '\0');
    EXPECT_EQ(Tracker::UrlEscape(bytes.data(), bytes.size()), "Az_-./09%20%7E%26%2C%FF%00");
    EXPECT_EQ(Tracker::UrlEscape(Tracker::kInfoHash, 20), "DOVISITALDERMOORLAND");

    // Stats values that would end the parameter are escaped.
    ReportV2::Initialize("ald", "1", "enUS");
    ReportV2::AddStringItem("errmsg", "a&b#c%d+e");
    // Only the value is escaped; the commas and equals signs that separate the items stay. A bare
    // & would start a new parameter and a # would cut the query off.
    EXPECT_EQ(ReportV2::BuildStatsQuery(), "&stats=app=ald,ver=1,lang=enUS,errmsg=a%26b%23c%25d%2Be");

    std::string first;
    {
        // The inner scope ends the first seeded reset before the second begins, so equal keys come
        // from the equal seed and not from a key that was kept.
        KvTest::ReporterReset seeded(42);
        first = Tracker::GetKey();
    }
    KvTest::ReporterReset seeded(42);
    EXPECT_EQ(Tracker::GetKey(), first);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-8]{8}"))) << first;
    for (int i = 0; i < 200; ++i) {
        // The upper bound is excluded: 33 to 254 can come out, 255 cannot.
        const int32_t value = Tracker::RandomInRange(33, 255);
        EXPECT_GE(value, 33);
        EXPECT_LT(value, 255);
    }
}

TEST_F(TrackerTest, CancelFromTheMainThreadRacesTheWorkersReports) {
    ReportV2::Initialize("ald", "1", "enUS");
    SetupLog log;
    std::thread worker([&log] {
        for (int i = 0; i < 200; ++i) {
            log.reportStage(i % 15);
            log.reportStatus("start_agent");
        }
    });
    for (int i = 0; i < 200; ++i) {
        log.reportStatus("cancel");
    }
    worker.join();
    // The worker and the main thread report 200 statuses each, and each of the 400 sends a started
    // and a stopped announce, which makes 800. The stage reports add none.
    EXPECT_EQ(sender->Urls().size(), 800u);
    const std::string query = ReportV2::BuildStatsQuery();
    EXPECT_EQ(query.find("sta="), query.rfind("sta="));  // one item per name
}

TEST(TrackerPeerTest, PeerRecordsTheAnnouncesOfTheLogsReports) {
    KvTest::ReporterReset reporter;
    KvTest::TrackerPeer peer;
    // Only the US endpoint is filled in, so the peer is reached because initStats reports the
    // language enUS.
    Tracker::SetEndpoints({peer.AnnounceUrl(), "", "", "", ""});
    Tracker::SetSender(std::make_shared<KvTest::CurlSender>());
    KvTest::FixedLogSettings settings;
    SetupLog log;
    log.initStats(&settings);

    log.reportStatus("bootstrap_start");
    log.reportStage(5);  // travels with the next report
    log.reportError(16, "An unexpected error & more");

    const std::vector<std::string> targets = peer.Targets();
    // Two announces for the status and two for the error; the stage alone sends nothing.
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_NE(targets[0].find("/announce?info_hash=DOVISITALDERMOORLAND&peer_id="), std::string::npos);
    EXPECT_NE(targets[0].find("&event=started&stats=app=ald,ver=1234,lang=enUS,sta=bootstrap_start"),
              std::string::npos)
        << targets[0];
    EXPECT_NE(targets[1].find("&event=stopped"), std::string::npos);
    // Sending does not empty the list of items, so the status of the first report is repeated here
    // ahead of the stage and the error.
    EXPECT_NE(
        targets[2].find(",sta=bootstrap_start,stg=5,err=16,errmsg=An%20unexpected%20error%20%26%20more"),
        std::string::npos)
        << targets[2];
    EXPECT_EQ(targets[3].find("stats="), std::string::npos);
}

}  // namespace
