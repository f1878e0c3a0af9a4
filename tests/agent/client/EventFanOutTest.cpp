// The mapping of each internal event to listener calls: the client-product
// filters in every letter case, the client's own completion, the request
// handler's events, and the list of listeners itself.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/agent/client/ClientTestSupport.h"

namespace {

using KvTest::RecordingHandler;
using KvTest::RecordingListener;
using KvTest::TestFanOut;
using Strings = std::vector<std::string>;

// Two listeners are registered throughout, so Raise can check that an event reaches both alike. A
// test that needs a request handler enters it in the fan-out's map itself.
class EventFanOutTest : public ::testing::Test {
protected:
    EventFanOutTest() {
        m_fanOut.AddListener(&m_first);
        m_fanOut.AddListener(&m_second);
    }
    // Members are destroyed after this body, the listeners before the fan-out, so without the
    // removal the registry would hold pointers to dead listeners. A test may already have removed
    // one, and removing it again must do no harm.
    ~EventFanOutTest() override {
        m_fanOut.RemoveListener(&m_first);
        m_fanOut.RemoveListener(&m_second);
    }

    // What one event gave each listener (both must agree).
    Strings Raise(const std::function<void(Agent::AgentEvents&)>& raise) {
        // Both lists are cleared first, so the result belongs to this one event even when a test
        // raises many in a row.
        m_first.m_calls.clear();
        m_second.m_calls.clear();
        raise(m_fanOut);
        EXPECT_EQ(m_first.m_calls, m_second.m_calls);
        return m_first.m_calls;
    }

    TestFanOut m_fanOut;
    RecordingListener m_first;
    RecordingListener m_second;
};

// An empty expected list means that no listener may hear the event. Completion has three outcomes:
// "game" keeps the flag and drops the version, "Client" becomes OnClientInstallComplete with a
// lower-case uid and the version, and "CLIENT_BETA" gives nothing. The status row shows that
// operation status passes for a client product too.
TEST_F(EventFanOutTest, EveryEventMapsToItsListenerCall) {
    // These payloads are captured by reference in the table's lambdas, so they have to live until
    // the loop at the end is done.
    Agent::Scoped<Agent::GameData> data = new Agent::GameData("game");
    Agent::Scoped<Agent::InstallProgressInfo> install = new Agent::InstallProgressInfo;
    Agent::Scoped<Agent::BackfillProgressInfo> backfill = new Agent::BackfillProgressInfo;
    Agent::AgentErrorData error;
    error.m_uid = "client";
    error.m_code = 2500;
    struct Case {
        const char* name;
        std::function<void(Agent::AgentEvents&)> raise;
        Strings expected;
    } cases[] = {
        {"error", [&](auto& e) { e.OnError(error); }, {"OnError client 2500"}},
        {"cleared", [](auto& e) { e.OnErrorCleared("client", 7); }, {"OnErrorCleared client 7"}},
        {"install progress",
         [&](auto& e) { e.OnInstallProgress("client", install); },
         {"OnInstallProgress client"}},
        {"backfill progress",
         [&](auto& e) { e.OnBackfillProgress("client", backfill); },
         {"OnBackfillProgress client"}},
        {"game data", [&](auto& e) { e.OnGameData("client", data); }, {"OnGameData client"}},
        {"status",
         [](auto& e) { e.OnOperationStatus("client_beta", Agent::kOpBackfill, Agent::kStatusCancelled); },
         {"OnOperationStatus client_beta 7 2"}},
        {"not found", [](auto& e) { e.OnGameNotFound("client"); }, {"OnGameNotFound client"}},
        {"game list",
         [](auto& e) {
             e.OnGameList({"a", "b"});
         },
         {"OnGameList a,b"}},
        {"form accepted",
         [](auto& e) { e.OnInstallFormAccepted("client"); },
         {"OnInstallFormAccepted client"}},
        {"playable", [](auto& e) { e.OnGamePlayable("game"); }, {"OnGamePlayable game"}},
        {"version", [](auto& e) { e.OnVersion("game", "1.2"); }, {"OnVersion game 1.2"}},
        {"started", [](auto& e) { e.OnInstallStarted("game", true); }, {"OnInstallStarted game true"}},
        {"failed", [](auto& e) { e.OnInstallFailed("game", false); }, {"OnInstallFailed game false"}},
        {"exited", [](auto& e) { e.OnInstallStateExited("game"); }, {"OnInstallStateExited game"}},
        {"backfill started", [](auto& e) { e.OnBackfillStarted("game"); }, {"OnBackfillStarted game"}},
        {"backfill complete", [](auto& e) { e.OnBackfillComplete("game"); }, {"OnBackfillComplete game"}},
        {"complete",
         [](auto& e) { e.OnInstallComplete("game", "v", true); },
         {"OnInstallComplete game true"}},
        {"client complete",
         [](auto& e) { e.OnInstallComplete("Client", "v9", true); },
         {"OnClientInstallComplete client v9"}},
        {"client beta complete", [](auto& e) { e.OnInstallComplete("CLIENT_BETA", "v9", true); }, {}},
        {"form without handler",
         [](auto& e) { e.OnInstallFormReceived("game", new Agent::InstallForm); },
         {}},
        {"blob without handler", [](auto& e) { e.OnBlobUrlRequired("game"); }, {}},
    };
    // The row's name is printed on failure, since the line number is the same for all rows.
    for (const Case& c : cases) EXPECT_EQ(Raise(c.raise), c.expected) << c.name;
}

// Raises seven kinds of event for seven spellings, 49 in all, and expects silence each time. The
// filter compares the whole name without regard to case: "clients" and "xclient" pass although
// they contain "client".
TEST_F(EventFanOutTest, ClientProductsAreDroppedInEveryLetterCase) {
    using Raiser = std::function<void(Agent::AgentEvents&, const std::string&)>;
    // OnInstallComplete is not in this list, because for the client itself it is turned into
    // another call instead of being dropped. The last two checks cover it.
    const Raiser filtered[] = {
        [](auto& e, auto& u) { e.OnGamePlayable(u); },
        [](auto& e, auto& u) { e.OnVersion(u, "1"); },
        [](auto& e, auto& u) { e.OnInstallStarted(u, 1); },
        [](auto& e, auto& u) { e.OnInstallFailed(u, 1); },
        [](auto& e, auto& u) { e.OnInstallStateExited(u); },
        [](auto& e, auto& u) { e.OnBackfillStarted(u); },
        [](auto& e, auto& u) { e.OnBackfillComplete(u); },
    };
    for (const char* uid :
         {"client", "Client", "CLIENT", "client_beta", "Client_Beta", "client_ptr", "CLIENT_PTR"})
        for (const Raiser& raise : filtered)
            EXPECT_TRUE(Raise([&](auto& e) { raise(e, uid); }).empty()) << uid;
    // Neighbouring names are games like any other.
    for (const char* uid : {"clients", "client_beta2", "xclient"})
        EXPECT_EQ(Raise([&](auto& e) { e.OnGamePlayable(uid); }).size(), 1u) << uid;
    EXPECT_EQ(Raise([](auto& e) { e.OnInstallComplete("client_ptr", "v", false); }), Strings{});
    // The uid comes out in lower case whatever was passed in, and the call is made even though the
    // flag is false.
    EXPECT_EQ(Raise([](auto& e) { e.OnInstallComplete("cLiEnT", "v", false); }),
              Strings{"OnClientInstallComplete client v"});
}

// Forms and blob requests go to the handler and leave the listeners silent, while acceptance
// reaches both sides.
TEST_F(EventFanOutTest, TheUidsHandlerHearsFormsAndBlobRequestsAndAcceptanceFirst) {
    RecordingHandler handler("game");
    m_fanOut.m_handlers["game"] = &handler;
    EXPECT_TRUE(Raise([](auto& e) { e.OnInstallFormReceived("game", new Agent::InstallForm); }).empty());
    EXPECT_TRUE(Raise([](auto& e) { e.OnBlobUrlRequired("game"); }).empty());
    // No handler is entered under "other", so this request must leave no line in the handler's
    // list below.
    EXPECT_TRUE(Raise([](auto& e) { e.OnBlobUrlRequired("other"); }).empty());
    EXPECT_EQ(Raise([](auto& e) { e.OnInstallFormAccepted("game"); }), Strings{"OnInstallFormAccepted game"});
    EXPECT_EQ(handler.m_calls,
              (Strings{"handler OnInstallFormReceived game", "handler OnBlobUrlRequired game",
                       "handler OnInstallFormAccepted game"}));
}

// The fixture has already added m_first, so this is its second entry and one event calls it twice.
// Raise is of no use here, since it expects both listeners to agree.
TEST_F(EventFanOutTest, TwiceAddedIsCalledTwiceAndOneRemoveTakesBoth) {
    m_fanOut.AddListener(&m_first);
    m_fanOut.OnGameNotFound("a");
    EXPECT_EQ(m_first.m_calls.size(), 2u);
    EXPECT_EQ(m_second.m_calls.size(), 1u);
    m_fanOut.RemoveListener(&m_first);
    RecordingListener never;
    // Removing a listener that was never added must leave the list as it is.
    m_fanOut.RemoveListener(&never);
    EXPECT_EQ(m_fanOut.Listeners(), (std::vector<Agent::AgentListener*>{&m_second}));
    m_fanOut.OnGameNotFound("b");
    // Still 2 after the second event, which proves that the single removal took both entries.
    EXPECT_EQ(m_first.m_calls.size(), 2u);
    EXPECT_EQ(m_second.m_calls.size(), 2u);
}

// Having no listeners must not stop the handler from being told of the acceptance.
TEST(EventFanOutEmptyTest, WithoutListenersOnlyTheHandlerIsCalled) {
    TestFanOut fanOut;
    RecordingHandler handler("game");
    fanOut.m_handlers["game"] = &handler;
    fanOut.OnError(Agent::AgentErrorData{});
    fanOut.OnGameList({});
    fanOut.OnInstallFormAccepted("game");
    EXPECT_EQ(handler.m_calls, Strings{"handler OnInstallFormAccepted game"});
    // An empty Call throws when it is invoked, as the list test below shows with one listener
    // present. No exception here means it was never invoked.
    fanOut.FireEvent(Agent::ListenerRegistry<Agent::AgentListener>::Call());  // nothing to call it on
}

// A listener that adds and removes listeners while an event is being fired.
class ReentrantListener : public RecordingListener {
public:
    explicit ReentrantListener(TestFanOut* fanOut) : m_fanOut(fanOut) {}
    void OnGameNotFound(const std::string& uid) override {
        // Records first, then changes the list from inside the call, so the registry has to accept
        // additions and removals on the thread that is firing.
        RecordingListener::OnGameNotFound(uid);
        m_fanOut->AddListener(&m_added);
        m_fanOut->RemoveListener(this);
    }
    // Lives inside the listener that adds it, so it must be removed from the registry before that
    // listener goes.
    RecordingListener m_added;

private:
    TestFanOut* m_fanOut;
};

// Event "a" reaches only the first listener, because the one it adds joins too late to hear it.
// Event "b" reaches only the added one, because the first has removed itself.
TEST(EventFanOutListTest, ListenersChangedDuringAnEventTakeEffectAtTheNext) {
    TestFanOut fanOut;
    ReentrantListener reentrant(&fanOut);
    fanOut.AddListener(&reentrant);
    fanOut.OnGameNotFound("a");
    fanOut.OnGameNotFound("b");
    EXPECT_EQ(reentrant.m_calls, Strings{"OnGameNotFound a"});
    EXPECT_EQ(reentrant.m_added.m_calls, Strings{"OnGameNotFound b"});
    // Empties the registry, so the block below adds the listener exactly once.
    fanOut.RemoveListener(&reentrant.m_added);
    // The exception must come out of FireEvent to its caller, and the removal after it must still
    // work once an event has ended that way.
    EXPECT_THROW(
        {
            fanOut.AddListener(&reentrant.m_added);
            fanOut.FireEvent(Agent::ListenerRegistry<Agent::AgentListener>::Call());
        },
        std::bad_function_call);
    fanOut.RemoveListener(&reentrant.m_added);
}

// Each passing listener lives for a single turn of the loop, so an event that still used it after
// its removal would touch a dead object.
TEST(EventFanOutListTest, ListenersAddedAndRemovedOnAnotherThreadWhileEventsFire) {
    TestFanOut fanOut;
    RecordingListener steady;
    fanOut.AddListener(&steady);
    std::thread changer([&fanOut] {
        for (int i = 0; i < 200; ++i) {
            RecordingListener passing;
            fanOut.AddListener(&passing);
            fanOut.RemoveListener(&passing);  // waits for an event in flight, then passing may go
        }
    });
    for (int i = 0; i < 200; ++i) fanOut.OnGameNotFound("x");
    // The thread uses fanOut by reference, so it must end before fanOut does.
    changer.join();
    // Exactly one line per event: changes to the list may neither skip nor repeat the steady
    // listener. Events are fired on this thread alone, so its list needs no lock.
    EXPECT_EQ(steady.m_calls.size(), 200u);
    fanOut.RemoveListener(&steady);
}

}  // namespace
