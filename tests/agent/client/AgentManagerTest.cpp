// The Agent manager: its command queue driven one pass at a time, commands
// from other threads, the game table, the request-handler table, the
// game-list refresh, and start and stop of the policy thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "agent/AgentTesting.h"
#include "agent/manager/AgentManagerImpl.h"
#include "agent/messages/GameListMessage.h"
#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/resources/GameResource.h"
#include "core/thread/Thread.h"
#include "tests/agent/client/StandinFixture.h"

namespace {

using Agent::Scoped;
using Strings = std::vector<std::string>;

// Names come out in the order the resource holds its operations, so a test that compares the
// result checks the order they were added in as well as which ones exist.
Strings Kinds(Agent::GameResource* resource) {
    Strings kinds;
    for (const Scoped<Agent::Operation>& operation : resource->GetOperations())
        kinds.push_back(operation->GetName());
    return kinds;
}

// The client's own install operation; the stand-in kinds for the others.
Agent::Operation* MakeOperation(Agent::AgentOpType type, const std::string& uid, Agent::GameData* data,
                                bool create) {
    return type == Agent::kOpInstall ? nullptr : KvTest::MakeKindOperation(type, uid, data, create);
}

class AgentManagerTest : public KvTest::StandinFixture {
protected:
    // Members are built in declaration order, so the policy clock and the operation maker are
    // already in place when the manager is constructed. The initializer list alone does not decide
    // this; moving m_manager above them would.
    AgentManagerTest() : m_maker(&MakeOperation), m_manager(new Agent::AgentManagerImpl(m_server)) {
        m_manager->AddListener(&m_listener);
    }
    // The listener is taken off while the manager still exists, and the manager goes before any
    // other member and before the base fixture that owns the server it was given.
    ~AgentManagerTest() override {
        m_manager->RemoveListener(&m_listener);
        m_manager.reset();
    }

    // The game list's entry as Start adds it, for passes without the thread.
    void AddGameListEntry() {
        // The Scoped reference keeps the new message alive until the policy has been built from
        // its raw pointer. Only the manual passes need this entry, since Start adds its own under
        // the same key.
        Scoped<Agent::BaseMessage> message = new Agent::GameListMessage(m_manager.get());
        m_manager->GetPolicyHandler()->Add(Agent::GameListPolicyKey(), new Policy(message.get(), 300000));
    }

    // Counts the fetches since the last look at the requests, not since the start of the test:
    // Seen() hands over the recorded requests and empties the record. Two calls in a row without a
    // pass between them give 0 the second time.
    size_t GameListFetches() {
        size_t count = 0;
        // The comparison binds tighter than the addition, so each matching line adds 1 and any
        // other request adds 0.
        for (const std::string& line : Seen()) count += line == "GET /game";
        return count;
    }

    KvTest::ScopedPolicyClock m_clock;
    KvTest::ScopedOperationMaker m_maker;
    KvTest::RecordingListener m_listener;
    std::unique_ptr<Agent::AgentManagerImpl> m_manager;
};

TEST_F(AgentManagerTest, CommandsQueuedBeforeStartRunAtTheNextPassInTheirOrder) {
    // The premise of the test: this thread is known to the Korvanta thread layer, so its commands
    // are queued. On a thread without a record they would run at once and the check for a missing
    // game below would fail.
    ASSERT_NE(Korvanta::Thread::GetCurrent(), nullptr);
    m_manager->CancelBackfill("wow");
    m_manager->StopInstall("wow");
    m_manager->UninstallGame("wow");
    // The lookup does not create anything, so an empty result shows that none of the three
    // commands has run yet.
    EXPECT_FALSE(m_manager->FindGameResource("wow"));

    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    Scoped<Agent::GameResource> wow = m_manager->FindGameResource("wow");
    ASSERT_TRUE(wow);
    // The order mirrors the queue: backfill comes from the cancel, Update from the stop, and
    // Uninstall with delinstallres from the uninstall. A command run out of turn would change this
    // list.
    EXPECT_EQ(Kinds(wow.get()), (Strings{"Version", "backfill", "Update", "Uninstall", "delinstallres"}));
    // Neither the cancel nor the stop found anything done, so both went on.
    EXPECT_EQ(wow->FindOperationLocked(Agent::kOpBackfill)->GetState(), Agent::kOpStateCancel);
    // Both operations end in the cancel state, but only the cancel command sets the cancelled
    // flag. Stopping an install leaves the flag clear, as the last check shows.
    EXPECT_TRUE(wow->FindOperationLocked(Agent::kOpBackfill)->IsCancelled());
    EXPECT_EQ(wow->FindOperationLocked(Agent::kOpInstall)->GetState(), Agent::kOpStateCancel);
    EXPECT_FALSE(wow->FindOperationLocked(Agent::kOpInstall)->IsCancelled());
}

TEST_F(AgentManagerTest, CommandsFromOtherThreadsQueueOrRunAtOnceWithoutAnyThreadRecord) {
    // Thread::Create takes a plain function and a void pointer, so the manager travels as the
    // argument and is cast back here.
    struct Poster {
        static uint32_t Main(void* argument) {
            static_cast<Agent::AgentManagerImpl*>(argument)->CheckVersion("d3");
            return 0;
        }
    };
    Korvanta::Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Korvanta::Thread::Create(&Poster::Main, m_manager.get(), &record, "poster", 0, 0));
    // Join needs the record, so the release has to come after it.
    Korvanta::Thread::Join(record);
    Korvanta::Thread::Release(record);
    // The poster thread has already ended, yet its command is still waiting: the queue keeps a job
    // beyond the life of the thread that posted it.
    EXPECT_FALSE(m_manager->FindGameResource("d3"));
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    EXPECT_TRUE(m_manager->FindGameResource("d3"));

    // A std::thread does not go through Thread::Create and so has no record. Its command runs on
    // that very thread instead of being queued.
    std::thread plain([this] {
        ASSERT_EQ(Korvanta::Thread::GetCurrentRecord(), nullptr);
        m_manager->StopOperations("sc2");
    });
    plain.join();
    // No pass was run since the command, so finding the game here proves it did not go through the
    // queue.
    EXPECT_TRUE(m_manager->FindGameResource("sc2"));
}

TEST_F(AgentManagerTest, TheGameTableIgnoresLetterCaseAndPollsEachGameEveryMinute) {
    // GetGameResource creates the entry when it is missing, while FindGameResource only looks. The
    // spelling used at creation is the one GetUid keeps, whatever case later lookups use.
    Scoped<Agent::GameResource> wow = m_manager->GetGameResource("WoW");
    EXPECT_EQ(m_manager->GetGameResource("wow").get(), wow.get());
    EXPECT_EQ(m_manager->FindGameResource("WOW").get(), wow.get());
    EXPECT_FALSE(m_manager->FindGameResource("d3"));
    EXPECT_EQ(wow->GetUid(), "WoW");
    Scoped<Policy> entry = m_manager->FindPolicy(wow->GetGameData());
    ASSERT_TRUE(entry);
    // The interval reads back in microseconds: 60000 ms times 1000 is 60,000,000, one minute.
    EXPECT_EQ(entry->GetInterval(), 60000u * 1000u);
    EXPECT_TRUE(m_manager->SetGameLink("WOW", "/game/wow_live"));
    // The same link given again, under another spelling of the uid, reports false because nothing
    // changed.
    EXPECT_FALSE(m_manager->SetGameLink("wow", "/game/wow_live"));
    EXPECT_EQ(wow->GetLink(), "/game/wow_live");
}

TEST_F(AgentManagerTest, StoppingEveryGamesOperationsLeavesTheClientAlone) {
    // The two uids that merely begin with "client" are there to show that the exemption goes by
    // the whole uid and not by a prefix; "Client" also shows that letter case does not matter.
    const Strings uids{"Client", "client_beta", "client_ptr", "wow"};
    // Returns one state number per uid, in the order of uids, so a single comparison covers all
    // four games.
    auto states = [&](Agent::AgentOpType type) {
        Strings out;
        for (const std::string& uid : uids)
            out.push_back(std::to_string(m_manager->GetGameResource(uid)->GetOperation(type)->GetState()));
        return out;
    };
    // Puts the install and backfill of every listed game into the polling state, creating them
    // where needed. It has to run again before the second install, because the first one leaves
    // some of them stopped.
    auto arm = [&] {
        for (const std::string& uid : uids)
            for (Agent::AgentOpType type : {Agent::kOpInstall, Agent::kOpBackfill})
                m_manager->GetGameResource(uid)->GetOperation(type)->SetState(Agent::kOpStatePoll);
    };
    arm();
    m_manager->InstallGame("d3", false);
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    // Entries still at 3 kept the state that arm gave them, and 7 marks those the pass stopped.
    // With false, the new install stops the other games' backfills and leaves their installs
    // running; with true, further down, it stops the installs.
    EXPECT_EQ(states(Agent::kOpBackfill), (Strings{"3", "7", "7", "7"}));
    EXPECT_EQ(states(Agent::kOpInstall), (Strings{"3", "3", "3", "3"}));

    arm();
    m_manager->InstallGame("d3", true);
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    // The stand-in kinds keep the background download stop-exempt.
    EXPECT_EQ(states(Agent::kOpInstall), (Strings{"3", "7", "7", "7"}));
    EXPECT_EQ(states(Agent::kOpBackfill), (Strings{"3", "3", "3", "3"}));
}

TEST_F(AgentManagerTest, InstallCommandsReachTheGamesInstallOperation) {
    m_manager->SetInstallBlobUrl("wow", "https://blobs/1");
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    Scoped<Agent::Operation> operation =
        m_manager->GetGameResource("WOW")->FindOperationLocked(Agent::kOpInstall);
    // The cast succeeds only because MakeOperation declines to supply an install operation.
    // Holding the result in a Scoped lets the same object be checked across the later passes.
    Scoped<Agent::InstallOperation> install = dynamic_cast<Agent::InstallOperation*>(operation.get());
    ASSERT_TRUE(install);
    EXPECT_EQ(install->GetBlobUrl(), "https://blobs/1");
    // An empty URL does not wipe the stored one, so blobs/1 is still expected after this pass; a
    // non-empty URL replaces it.
    m_manager->InstallGameFromBlob("Wow", "");
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    EXPECT_EQ(install->GetBlobUrl(), "https://blobs/1");
    m_manager->InstallGameFromBlob("wow", "https://blobs/2");
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    EXPECT_EQ(install->GetBlobUrl(), "https://blobs/2");

    // A done install of a game the Agent does not have starts over afresh.
    install->SetState(Agent::kOpStateDone);
    m_manager->InstallGame("wow", false);
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    EXPECT_EQ(install->GetBlobUrl(), "");
}

TEST_F(AgentManagerTest, EachKindsCommandReachesItsOwnOperation) {
    KvTest::ScopedOperationMaker builtIn(nullptr);
    m_manager->LaunchGameWithArguments("wow", {"-windowed"});
    m_manager->LaunchGame("WOW");
    m_manager->SetBackgroundDownload("wow", false);
    m_manager->CreateShortcut("wow", "World \"of\" Warcraft");
    m_manager->SetRegisterInstructionsUrl("wow", "https://register/1");
    m_manager->SetRegisterData("d3", R"({"name": "x"})");
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
    // The callers keep only a raw pointer from the returned temporary, so they rely on the game
    // resource still holding the operation.
    auto operation = [this](const std::string& uid, Agent::AgentOpType type) {
        return m_manager->GetGameResource(uid)->FindOperationLocked(type);
    };
    auto* execute = dynamic_cast<Agent::ExecuteOperation*>(operation("wow", Agent::kOpGameSession).get());
    ASSERT_TRUE(execute);
    // Both launches count, with and without arguments and under two spellings of the uid, since
    // they land on one and the same operation.
    EXPECT_EQ(execute->QueuedLaunches(), 2u);
    auto* backfill = dynamic_cast<Agent::BackfillOperation*>(operation("wow", Agent::kOpBackfill).get());
    ASSERT_TRUE(backfill);
    EXPECT_FALSE(backfill->GetBackgroundDownload());
    auto* shortcut =
        dynamic_cast<Agent::CreateShortcutOperation*>(operation("wow", Agent::kOpCreateShortcut).get());
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->GetTitle(), "World \"of\" Warcraft");
    auto* wowRegister = dynamic_cast<Agent::RegisterOperation*>(operation("wow", Agent::kOpRegister).get());
    ASSERT_TRUE(wowRegister);
    EXPECT_EQ(wowRegister->GetInstructionsUrl(), "https://register/1");
    auto* d3Register = dynamic_cast<Agent::RegisterOperation*>(operation("d3", Agent::kOpRegister).get());
    ASSERT_TRUE(d3Register);
    EXPECT_EQ(d3Register->GetJsonData(), R"({"name": "x"})");
    // Register data and the instructions URL are set separately: d3 was given only data, so its
    // URL stays empty.
    EXPECT_EQ(d3Register->GetInstructionsUrl(), "");
}

TEST_F(AgentManagerTest, StartAddsTheGameListAndTheAgentsOwnUpdateAndAStoppedManagerStaysStopped) {
    EXPECT_FALSE(m_manager->GetAgentUpdate());
    m_manager->Start();
    Scoped<Agent::Operation> update = m_manager->GetAgentUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->GetUid(), "korvanta_update_agent");
    // The entries are looked up right after Start without waiting, so Start itself must add them
    // rather than leave that to the policy thread.
    ASSERT_TRUE(m_manager->FindPolicy(Agent::GameListPolicyKey()));
    EXPECT_EQ(m_manager->FindPolicy(Agent::GameListPolicyKey())->GetInterval(), 300000u * 1000u);
    ASSERT_TRUE(m_manager->FindPolicy(update->GetPolicyKey()));
    EXPECT_EQ(m_manager->FindPolicy(update->GetPolicyKey())->GetInterval(), 300000u * 1000u);
    m_manager->Stop();
    EXPECT_FALSE(m_manager->IsThreadRunning());
    // Stop is final. A second Start must not bring the thread back.
    m_manager->Start();
    EXPECT_FALSE(m_manager->IsThreadRunning());
}

TEST_F(AgentManagerTest, OneRequestHandlerPerUidAndNoneForAGameTheAgentHas) {
    KvTest::RecordingHandler first("wow");
    KvTest::RecordingHandler second("wow");
    EXPECT_TRUE(m_manager->RegisterRequestHandler(&first));
    EXPECT_EQ(first.m_calls, Strings{"handler OnRegistered"});
    EXPECT_FALSE(m_manager->RegisterRequestHandler(&second));
    // Unregistering goes by the handler object, not by its uid. The second handler was never
    // accepted, so this call must not evict the first, and the next attempt is refused again.
    m_manager->UnregisterRequestHandler(&second);
    EXPECT_FALSE(m_manager->RegisterRequestHandler(&second));

    m_manager->OnBlobUrlRequired("wow");
    // Unlike the game table, the handler lookup is case-sensitive: "WOW" finds no handler, so only
    // one call is recorded.
    m_manager->OnBlobUrlRequired("WOW");
    EXPECT_EQ(first.m_calls, (Strings{"handler OnRegistered", "handler OnBlobUrlRequired wow"}));

    // The manager was given a pointer to a local and outlives the test body, so an accepted
    // handler has to be unregistered before the body ends.
    m_manager->UnregisterRequestHandler(&first);
    m_manager->OnBlobUrlRequired("wow");
    EXPECT_EQ(first.m_calls.size(), 2u);

    m_manager->GetGameResource("d3")->SetPresent(true);
    KvTest::RecordingHandler present("d3");
    EXPECT_FALSE(m_manager->RegisterRequestHandler(&present));
    // A refused handler gets no OnRegistered call.
    EXPECT_TRUE(present.m_calls.empty());
    Agent::AgentManagerTestAccess::RunQueuedJobs(*m_manager);
}

TEST_F(AgentManagerTest, RefreshingTheGameListFetchesItOnlyMoreThan100msAfterTheLastFetch) {
    // Before Start there is no entry to trigger: nothing happens.
    m_manager->RefreshGameList();
    Agent::AgentManagerTestAccess::RunPolicyPass(*m_manager);
    EXPECT_EQ(GameListFetches(), 0u);
    EXPECT_FALSE(m_manager->FindPolicy(Agent::GameListPolicyKey()));

    AddGameListEntry();
    Agent::AgentManagerTestAccess::RunPolicyPass(*m_manager);
    EXPECT_EQ(GameListFetches(), 1u);
    // The limit is strict: 100 ms after the fetch the refresh is ignored, and one more
    // millisecond, 101 in all, lets it through. The ignored refresh does not restart the wait, or
    // the last fetch would not happen.
    m_clock.AdvanceMs(100);
    m_manager->RefreshGameList();
    Agent::AgentManagerTestAccess::RunPolicyPass(*m_manager);
    EXPECT_EQ(GameListFetches(), 0u);
    m_clock.AdvanceMs(1);
    m_manager->RefreshGameList();
    Agent::AgentManagerTestAccess::RunPolicyPass(*m_manager);
    EXPECT_EQ(GameListFetches(), 1u);
    EXPECT_EQ(Events(), Strings{});
    // One listener call for each of the two fetches; the ignored refreshes add none.
    EXPECT_EQ(m_listener.m_calls, (Strings{"OnGameList ", "OnGameList "}));
}

TEST_F(AgentManagerTest, StopWithoutStartShutsTheAgentConnectionDown) {
    m_manager->Stop();
    EXPECT_FALSE(m_manager->IsThreadRunning());
    // The request goes out although the thread never ran. Reading the requests empties the record,
    // so the check after the second Stop sees only what that call sent.
    EXPECT_EQ(Seen(), Strings{"DELETE /agent"});
    m_manager->Stop();
    EXPECT_TRUE(Seen().empty());
    // Without a server nothing is sent any more.
    AddGameListEntry();
    Agent::AgentManagerTestAccess::RunPolicyPass(*m_manager);
    EXPECT_TRUE(Seen().empty());
}

// A listener on the policy thread that issues commands, and tells the test
// what it saw.
class CommandingListener : public Agent::AgentListener {
public:
    explicit CommandingListener(Agent::AgentManagerImpl* manager) : m_manager(manager) {}
    void OnGameList(const std::vector<std::string>&) override {
        // A promise accepts one value only and a second set_value throws, so later game lists are
        // ignored.
        if (m_done)
            return;
        m_done = true;
        m_manager->CheckVersion("ran-at-once");
        // The lookup follows the command directly on the same thread. It is true only if the
        // command ran inside the call; a queued one would give false here.
        m_seen.set_value(static_cast<bool>(m_manager->FindGameResource("ran-at-once")));
    }
    // May be called once, since a promise hands out a single future.
    std::future<bool> Seen() { return m_seen.get_future(); }

private:
    Agent::AgentManagerImpl* m_manager;
    bool m_done = false;
    std::promise<bool> m_seen;
};

TEST_F(AgentManagerTest, ThePolicyThreadRunsItsOwnCommandsAtOnceAndStopJoinsIt) {
    CommandingListener commanding(m_manager.get());
    std::future<bool> seen = commanding.Seen();
    // Added before Start so that it cannot miss the first game list, which is the one it answers.
    m_manager->AddListener(&commanding);
    m_manager->Start();
    EXPECT_TRUE(m_manager->IsThreadRunning());
    // Blocks until the policy thread has delivered a game list, so Stop cannot come too early for
    // the listener.
    EXPECT_TRUE(seen.get());
    m_manager->Stop();
    // Removed only after Stop has joined the thread, when no callback can still be running on this
    // local object.
    m_manager->RemoveListener(&commanding);
    EXPECT_FALSE(m_manager->IsThreadRunning());
    Strings seenRequests = Seen();
    ASSERT_FALSE(seenRequests.empty());
    EXPECT_EQ(seenRequests.front(), "GET /game");
    EXPECT_EQ(seenRequests.back(), "DELETE /agent");
}

// The Agent has gone; the policy thread starts it again and waits for an
// answer that does not come. Stopping the manager ends that wait at once.
TEST_F(AgentManagerTest, StopEndsTheWaitForAnAgentJustStarted) {
    m_agent->Stop();
    Agent::AgentLauncher& launcher = m_server->Launcher();
    // Atomic because the launch function sets it on the policy thread while the test thread polls
    // it.
    std::atomic<bool> launched{false};
    // Reports success without starting anything, so the wait for an answer begins but is never
    // satisfied.
    launcher.SetLaunchFunction([&](const std::string&, const std::vector<std::string>&) {
        launched = true;
        return true;
    });
    // Time stands still: only the launcher's cancel ends a pause between probes.
    launcher.SetClock([] { return 0u; },
                      [&launcher](uint32_t) {
                          while (!launcher.IsCancelled())
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      });
    m_manager->Start();
    while (!launched) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must cancel the launcher before joining the thread. Otherwise the pause above would spin
    // forever, the fixed clock could never time out, and the join would hang.
    m_manager->Stop();
    EXPECT_FALSE(m_manager->IsThreadRunning());
}

// Tells the test, at the first state of the game "posted", whether the
// command posted before the one that named it had already run.
class PostedGameListener : public Agent::AgentListener {
public:
    explicit PostedGameListener(Agent::AgentManagerImpl* manager) : m_manager(manager) {}
    void OnGameData(const std::string& uid, const Scoped<Agent::GameData>&) override {
        // Only the first state of this game counts, because the promise can be set just once.
        if (uid == "posted" && !m_done) {
            m_done = true;
            // True shows that the earlier command had finished by then, and so that the queue
            // keeps its order on the policy thread too.
            m_earlierRan.set_value(static_cast<bool>(m_manager->FindGameResource("first")));
        }
    }

    std::promise<bool> m_earlierRan;

private:
    Agent::AgentManagerImpl* m_manager;
    bool m_done = false;
};

TEST_F(AgentManagerTest, CommandsFromTheCallersThreadRunOnThePolicyThread) {
    // Gives the Agent an answer for this game, so that polling it yields the state the listener
    // waits for.
    m_games->SetGame("posted", Agent::JsonValue{{"playable", true}});
    PostedGameListener listener(m_manager.get());
    std::future<bool> earlierRan = listener.m_earlierRan.get_future();
    m_manager->AddListener(&listener);
    m_manager->Start();
    // The order of these two matters: "posted" triggers the listener, which then looks for
    // "first". No manual pass follows, so only the policy thread can run them.
    m_manager->StopOperations("first");
    m_manager->StopOperations("posted");
    // Waits for the listener's answer before Stop, which might otherwise end the thread before the
    // commands have run.
    EXPECT_TRUE(earlierRan.get());
    m_manager->Stop();
    m_manager->RemoveListener(&listener);
}

}  // namespace
