// The game list and game messages against the stand-in Agent: links, fresh
// states, a game that goes away, retries of bad requests and Agent errors.
#include <gtest/gtest.h>

#include "agent/Agent.h"
#include "agent/messages/GameListMessage.h"
#include "agent/messages/GameMessage.h"
#include "tests/agent/client/StandinFixture.h"

namespace {

using Agent::Scoped;
using Strings = std::vector<std::string>;

// Only the game table of a manager, which the game list fills.
class GameTableManager : public Agent::AgentManager {
public:
    // The handler is passed on to every resource made here and is not owned; the fixture keeps it
    // alive.
    explicit GameTableManager(PolicyHandler* handler) : m_handler(handler) {}
    Scoped<Agent::GameResource> GetGameResource(const std::string& uid) override {
        // The reference points into the map, so a missing game is created and stored in one step,
        // and later calls for the same uid return the same resource.
        Scoped<Agent::GameResource>& slot = m_games[uid];
        if (!slot)
            slot = new Agent::GameResource(uid, m_handler);
        return slot;
    }
    // Looks without creating, unlike GetGameResource, so a test can check that a game was not
    // added.
    Scoped<Agent::GameResource> FindGameResource(const std::string& uid) override {
        auto it = m_games.find(uid);
        return it == m_games.end() ? nullptr : it->second;
    }
    // From here on the overrides do nothing, or return false. A message tested here can rely on
    // the two lookups above and on nothing else of a manager.
    void Start() override {}
    void Stop() override {}
    void RefreshGameList() override {}
    void InstallGame(const std::string&, bool) override {}
    void CancelInstall(const std::string&) override {}
    void StopInstall(const std::string&) override {}
    void LaunchGame(const std::string&) override {}
    void LaunchGameWithArguments(const std::string&, const std::vector<std::string>&) override {}
    void SetBackgroundDownload(const std::string&, bool) override {}
    void CancelBackfill(const std::string&) override {}
    void StopBackfill(const std::string&) override {}
    void CheckVersion(const std::string&) override {}
    void UninstallGame(const std::string&) override {}
    void CreateShortcut(const std::string&, const std::string&) override {}
    void StopOperations(const std::string&) override {}
    void SetGameOptions(const std::string&, const Agent::ParsedData&) override {}
    void SetLocalRequestInfo(const std::string&, const Scoped<Agent::LocalRequestInfo>&) override {}
    void SetRegisterInstructionsUrl(const std::string&, const std::string&) override {}
    void SetRegisterData(const std::string&, const std::string&) override {}
    void SetInstallBlobUrl(const std::string&, const std::string&) override {}
    bool RegisterRequestHandler(Agent::LocalRequestHandler*) override { return false; }
    void UnregisterRequestHandler(Agent::LocalRequestHandler*) override {}
    void InstallGameFromBlob(const std::string&, const std::string&) override {}

private:
    PolicyHandler* m_handler;
    std::map<std::string, Scoped<Agent::GameResource>> m_games;
};

class MessageTest : public KvTest::StandinFixture {
protected:
    MessageTest() : m_handler(new PolicyHandler), m_manager(m_handler.get()) {}
    // The destructor's body runs before the members are destroyed, so the handler lets go of its
    // entries while the manager's games still exist.
    ~MessageTest() override { m_handler->RemoveAll(); }

    // This must stay declared before m_manager: members are built in order of declaration, and the
    // manager takes its pointer from it.
    Scoped<PolicyHandler> m_handler;
    GameTableManager m_manager;
};

TEST_F(MessageTest, TheGameListTakesMembersWithALinkAndDeliversThem) {
    m_agent->Route("GET", "/game", [](const KvTest::StandinRequest&) {
        // Only wow has a link. The note is a text and d3 an object without a link, so neither
        // becomes a game.
        return KvTest::StandinReply{200,
                                    R"({"wow": {"link": "/game/wow_live"}, "note": "text", "d3": {"x": 1}})"};
    });
    Scoped<Agent::GameListMessage> message = new Agent::GameListMessage(&m_manager);
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{"GET /game"});
    EXPECT_EQ(message->GetUids(), Strings{"wow"});
    EXPECT_EQ(Events(), Strings{"OnGameList wow"});
    EXPECT_EQ(m_manager.FindGameResource("wow")->GetLink(), "/game/wow_live");
    EXPECT_FALSE(m_manager.FindGameResource("note"));

    m_agent->Route("GET", "/game", [](const KvTest::StandinRequest&) {
        return KvTest::StandinReply{200, "{}"};
    });
    Run(message.get());
    EXPECT_TRUE(message->GetUids().empty());
    // An empty list is still delivered, as the event's name followed by a blank, and the wow of
    // the first run is no longer among the uids.
    EXPECT_EQ(Events(), Strings{"OnGameList "});
}

TEST_F(MessageTest, AGameIsReportedWhenItsStateChangesAndOnceWhenItGoes) {
    Agent::JsonValue state = Agent::JsonValue::object();
    state["playable"] = true;
    m_games->SetGame("wow", state);
    Scoped<Agent::GameResource> resource = m_manager.GetGameResource("wow");
    Scoped<Agent::GameMessage> message = new Agent::GameMessage(resource.get());
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{"GET /game/wow"});
    // The first reading finds the game playable and reports only its data. OnGamePlayable needs a
    // change from not playable, which comes further down.
    EXPECT_EQ(Events(), Strings{"OnGameData wow"});
    EXPECT_TRUE(resource->GetData()->m_serverData->m_present);

    Run(message.get());
    EXPECT_EQ(message->GetState(), Agent::kMessageDone);
    EXPECT_TRUE(Events().empty());

    state["playable"] = false;
    m_games->SetGame("wow", state);
    Run(message.get());
    state["playable"] = true;
    m_games->SetGame("wow", state);
    Run(message.get());
    // Both runs are checked at once: the change to not playable gives the first event, and the
    // change back gives OnGamePlayable followed by OnGameData.
    EXPECT_EQ(Events(), (Strings{"OnGameData wow", "OnGamePlayable wow", "OnGameData wow"}));

    m_games->RemoveGame("wow");
    Run(message.get());
    EXPECT_EQ(Events(), Strings{"OnGameNotFound wow"});
    EXPECT_FALSE(resource->GetData()->m_serverData->m_present);
    // The game was already marked as not present by the run before, so another 404 changes nothing
    // and stays silent.
    Run(message.get());
    EXPECT_TRUE(Events().empty());
}

TEST_F(MessageTest, AGameStateListingAJobAttachesAnOperationToIt) {
    KvTest::ScopedOperationMaker maker(&KvTest::MakeKindOperation);
    m_games->SetGame("wow", Agent::JsonValue::object());
    // The job is started on the Agent directly, so this client learns of it only through the
    // game's state. The operation must therefore attach to the job's address and not create a job
    // of its own.
    std::string uri = m_games->StartJob("wow", "backfill", {});
    Scoped<Agent::GameResource> resource = m_manager.GetGameResource("wow");
    Scoped<Agent::GameMessage> message = new Agent::GameMessage(resource.get());
    Run(message.get());
    Scoped<Agent::Operation> backfill = resource->FindOperationLocked(Agent::kOpBackfill);
    ASSERT_TRUE(backfill);
    EXPECT_EQ(backfill->GetState(), Agent::kOpStateAttach);
    EXPECT_EQ(backfill->GetResponseUri(), uri);
}

TEST_F(MessageTest, AGameRequestAnsweredBadIsSentOnceMore) {
    m_games->SetGame("wow", Agent::JsonValue::object());
    // The fault stays in place for the whole test, so the second request is answered 400 too and
    // the error is reported after it.
    m_agent->SetFault("GET", "/game/wow", KvTest::StandinFault{400});
    Scoped<Agent::GameMessage> message = new Agent::GameMessage(m_manager.GetGameResource("wow").get());
    Run(message.get());
    EXPECT_EQ(Seen(), (Strings{"GET /game/wow", "GET /game/wow"}));
    EXPECT_EQ(Events(), Strings{"OnError __system__ 2300"});
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{"GET /game/wow"});  // the retry is used up for the message's life
}

TEST_F(MessageTest, AnAgentErrorInAnOkReplyIsOneSystemError) {
    struct Case {
        const char* body;
        Strings events;
    } cases[] = {
        {R"({"error": 2500, "error_details": {"a": "1", "b": "2"}})", {"OnError __system__ 2500 a=1 b=2"}},
        {R"({"error": 2100})", {"OnError __system__ 2100"}},
        {R"({"error": 2700})", {"OnError __system__ 2700"}},
        {R"({"error": 2099})", {"OnGameList "}},
        {R"({"error": 2701})", {"OnGameList "}},
        {R"({"error": "2500"})", {"OnGameList "}},
    };
    Scoped<Agent::GameListMessage> message = new Agent::GameListMessage(&m_manager);
    for (const Case& c : cases) {
        std::string body = c.body;
        m_agent->Route("GET", "/game", [body](const KvTest::StandinRequest&) {
            return KvTest::StandinReply{200, body};
        });
        Run(message.get());
        EXPECT_EQ(Events(), c.events) << c.body;
    }
}

TEST_F(MessageTest, TheBaseDefaults) {
    // Overrides nothing but NotifyEvents, so everything checked below is the behaviour a message
    // gets without doing anything for it.
    class Plain : public Agent::BaseMessage {
    public:
        void NotifyEvents(Agent::AgentEvents&) override {}
    };
    Scoped<Plain> plain = new Plain;
    EXPECT_EQ(plain->GetPath(), "/");
    Agent::AgentRequest request;
    plain->BuildRequest(request);
    EXPECT_EQ(request.m_method, "GET");
    EXPECT_EQ(request.m_path, "/");
    EXPECT_EQ(request.m_bodyLength, 0u);
    EXPECT_FALSE(plain->ShouldRetry());
    EXPECT_FALSE(plain->HandleLaunchFailure());
    // The failed state is set by the HandleLaunchFailure call just before, so the order of these
    // two checks matters.
    EXPECT_EQ(plain->GetState(), Agent::kMessageFailed);
    plain->Prepare();
    EXPECT_EQ(plain->GetState(), Agent::kMessageBuild);
    EXPECT_EQ(plain->GetDeliveryKind(), Agent::kDeliverNothing);
    // A reply without an error member gives no event, so HandleError can be handed one without
    // reporting an error that is not there.
    plain->HandleError(m_events, KvTest::Parsed("{}"));
    EXPECT_TRUE(Events().empty());
}

}  // namespace
