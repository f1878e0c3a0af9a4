// The hedged walk against loopback servers with first-byte delays: a slow
// first server hands over and its request ends stopped without a byte
// reaching the caller; a server that fails before it answers, or cannot be
// asked, hands over at once; the last server's failure is the caller's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/RefCounted.h"
#include "streaming/servers/ServerList.h"
#include "testbed/net/LoopbackHttpServer.h"
#include "tests/core/thread/ThreadTestSupport.h"
#include "tests/streaming/url/RecordingCallback.h"

namespace {

using Korvanta::URL::DownloadResult;
using Korvanta::URL::ServerEntry;
using Korvanta::URL::ServerList;
using Events = std::vector<std::string>;

// One server of the walk: answers "/file" with its status and body, after
// its gate opens when it is held.
struct Peer {
    // The route is set before the server starts, so no request can arrive without a handler. The
    // handler goes through this because the parameters hide the members of the same names, and the
    // body parameter has been moved from.
    Peer(int status, std::string body, bool held) : status(status), body(std::move(body)), held(held) {
        server.Routes().Get("/file", [this](const httplib::Request&, httplib::Response& response) {
            // Counted before the gate, so a held request shows up in hits while it is still
            // waiting.
            ++hits;
            if (this->held) {
                gate.Wait();
            }
            response.status = this->status;
            response.set_content(this->body, "application/octet-stream");
        });
        server.Start();
    }
    // Lets a handler that still waits go on before the members are destroyed. The server is
    // declared last and so goes first, while the gate, the body and the counter its handler uses
    // still exist.
    ~Peer() { gate.Open(); }

    std::string Base() const { return server.Url("/"); }

    int status;
    std::string body;
    bool held;
    std::atomic<int> hits{0};
    KvTest::Gate gate;
    KvTest::LoopbackHttpServer server;
};

class MultiServerWalk : public ::testing::Test {
protected:
    MultiServerWalk() : list(new ServerList) {}
    // The gates must open before the wait: an attempt at a held server could not end otherwise and
    // would keep its reference on the list. This also covers tests that return early on a failed
    // ASSERT.
    ~MultiServerWalk() override {
        for (auto& peer : peers) {
            peer->gate.Open();
        }
        WaitUntilOnlyTheTestHoldsTheList();
    }

    // The peers live behind unique_ptr, so the reference returned here stays valid when the vector
    // grows with later calls.
    Peer& AddPeer(int status, const std::string& body, bool held) {
        peers.push_back(std::make_unique<Peer>(status, body, held));
        list->AddServer(peers.back()->Base().c_str());
        return *peers.back();
    }

    // Every attempt's wrapper holds a reference on the list until its
    // request has ended, so this is the moment the last attempt ended.
    bool WaitUntilOnlyTheTestHoldsTheList() {
        return KvTest::WaitUntil([this] { return list->RefCount() == 1; });
    }

    // Returns a copy, so its figures are those of the moment of the call. Tests read it after the
    // attempts have ended; an unknown peer records a failure and gives an empty entry.
    ServerEntry Entry(const Peer& peer) {
        for (const auto& entry : list->Entries()) {
            if (entry.url == peer.Base()) {
                return entry;
            }
        }
        ADD_FAILURE() << "no entry for " << peer.Base();
        return {};
    }

    Korvanta::Jobs::RefPtr<ServerList> list;
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(MultiServerWalk, ASlowFirstServerHandsOverAndEndsStopped) {
    Peer& slow = AddPeer(200, "from the slow server", true);
    Peer& fast = AddPeer(200, "from the fast one", false);
    KvTest::RecordingCallback caller;
    EXPECT_TRUE(list->DownloadURL("file", &caller, 100));
    // The slow server's gate is still shut here, so the caller's answer can only have come from
    // the second one.
    ASSERT_TRUE(caller.WaitFinished());
    EXPECT_EQ(caller.Body(), "from the fast one");

    // Now the slow server answers late. The body is checked again once its attempt has ended, to
    // show that nothing was added after the caller had finished.
    slow.gate.Open();
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    EXPECT_EQ(caller.Body(), "from the fast one");
    Events events = caller.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "status 200"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "ok"), 1);
    EXPECT_EQ(events.back(), "finished 0");
    EXPECT_EQ(caller.FinishedCount(), 1);

    ServerEntry slowEntry = Entry(slow);
    EXPECT_EQ(slowEntry.statistics.slow, 1.0);
    // The figure reads 2 although hits shows a single request, so it is not a plain count of
    // requests.
    EXPECT_EQ(slowEntry.statistics.attempts, 2.0);
    // It answered after the hand-over (a first response was measured) and
    // ended neither as a failure nor as a success: it was stopped.
    EXPECT_EQ(slowEntry.statistics.firstResponse.Count(), 1);
    EXPECT_EQ(slowEntry.statistics.failures, 0.0);
    EXPECT_EQ(slowEntry.statistics.throughput.Count(), 0);
    ServerEntry fastEntry = Entry(fast);
    EXPECT_EQ(fastEntry.statistics.slow, 0.0);
    EXPECT_EQ(fastEntry.statistics.throughput.Count(), 1);
    EXPECT_EQ(slow.hits, 1);
    EXPECT_EQ(fast.hits, 1);
}

// Both gates stay shut until the caller has finished, so the walk has to run out its wait of 60
// twice, and each of the first two servers is marked slow once.
TEST_F(MultiServerWalk, ThreeServersWalkOnUntilOneAnswers) {
    Peer& first = AddPeer(200, "first", true);
    Peer& second = AddPeer(200, "second", true);
    Peer& third = AddPeer(200, "third", false);
    KvTest::RecordingCallback caller;
    EXPECT_TRUE(list->DownloadURL("file", &caller, 60));
    ASSERT_TRUE(caller.WaitFinished());
    first.gate.Open();
    second.gate.Open();
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    EXPECT_EQ(caller.Body(), "third");
    EXPECT_EQ(caller.FinishedCount(), 1);
    EXPECT_EQ(Entry(first).statistics.slow, 1.0);
    EXPECT_EQ(Entry(second).statistics.slow, 1.0);
    EXPECT_EQ(Entry(third).statistics.slow, 0.0);
    EXPECT_EQ(third.hits, 1);
}

TEST_F(MultiServerWalk, AServerThatFailsBeforeItAnswersHandsOverAtOnce) {
    Peer& missing = AddPeer(404, "no such file", false);
    Peer& failing = AddPeer(500, "broken", false);
    Peer& spare = AddPeer(200, "spare", false);
    KvTest::RecordingCallback caller;
    // A wait no test would sit out: the hand-overs may not wait for it.
    EXPECT_TRUE(list->DownloadURL("file", &caller, 600000));
    ASSERT_TRUE(caller.WaitFinished());
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    EXPECT_EQ(caller.Body(), "spare");
    // Nothing of the failed servers reached the caller.
    const Events events = caller.Events();
    EXPECT_EQ(events.front(), "status 200");
    EXPECT_EQ(std::count(events.begin(), events.end(), "status 404"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "status 500"), 0);
    EXPECT_EQ(events.back(), "finished 0");
    EXPECT_EQ(caller.FinishedCount(), 1);
    EXPECT_EQ(spare.hits, 1);
    for (Peer* peer : {&missing, &failing}) {
        EXPECT_EQ(peer->hits, 1);
        // A failure and a slow answer are kept apart: a server that fails in time gets a failure
        // of 1 and no slow mark.
        EXPECT_EQ(Entry(*peer).statistics.failures, 1.0);
        EXPECT_EQ(Entry(*peer).statistics.slow, 0.0);
    }
}

TEST_F(MultiServerWalk, TheLastServersFailureIsTheCallers) {
    AddPeer(404, "no such file", false);
    AddPeer(404, "nor here", false);
    KvTest::RecordingCallback caller;
    EXPECT_TRUE(list->DownloadURL("file", &caller, 600000));
    ASSERT_TRUE(caller.WaitFinished());
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    EXPECT_EQ(caller.FinalResult(), DownloadResult::NotFound);
    // Both servers answer 404, yet the caller sees a single status and a single end. The first
    // failure leads to a hand-over and is swallowed; the last has no server after it and is passed
    // on.
    EXPECT_EQ(caller.Events(), (Events{"status 404", "finished 3"}));
    EXPECT_EQ(caller.FinishedCount(), 1);
}

TEST_F(MultiServerWalk, ASynchronousCallerHasItsAnswerOnReturn) {
    Peer& slow = AddPeer(200, "slow", true);
    AddPeer(200, "quick", false);
    KvTest::RecordingCallback caller;
    caller.synchronous = true;
    EXPECT_TRUE(list->DownloadURL("file", &caller, 50));
    // Checked straight after the return, with no WaitFinished, while the slow server is still
    // held: the call waits for the caller's answer, not for every attempt to end.
    EXPECT_EQ(caller.FinishedCount(), 1);
    EXPECT_EQ(caller.Body(), "quick");
    // The caller goes out of scope right after this, perhaps before the slow attempt has ended, so
    // a stopped attempt must not touch its caller any more. The fixture's destructor waits for
    // that attempt.
    slow.gate.Open();
}

TEST_F(MultiServerWalk, AServerThatCannotBeAskedIsLeftAtOnce) {
    // The bracket is never closed, so no request can be made from this address.
    list->AddServer("http://[broken");
    Peer& good = AddPeer(200, "good", false);
    KvTest::RecordingCallback caller;
    EXPECT_TRUE(list->DownloadURL("file", &caller, 600000));
    ASSERT_TRUE(caller.WaitFinished());
    EXPECT_EQ(caller.Body(), "good");
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    for (const auto& entry : list->Entries()) {
        if (entry.url == "http://[broken") {
            EXPECT_EQ(entry.statistics.slow, 0.0);
            // The attempt is counted even though no request could be sent, and the server is not
            // marked slow for it.
            EXPECT_EQ(entry.statistics.attempts, 2.0);
        }
    }
    EXPECT_EQ(good.hits, 1);

    // As the last server it makes the walk fail with no event.
    Korvanta::Jobs::RefPtr<ServerList> alone(new ServerList);
    alone->AddServer("http://[broken");
    KvTest::RecordingCallback unheard;
    // A walk that could not start reports it through the return value alone. The reference count
    // is back at 1 without a wait, so the failed attempt left no hold on the list.
    EXPECT_FALSE(alone->DownloadURL("file", &unheard, 30));
    EXPECT_TRUE(unheard.Events().empty());
    EXPECT_EQ(alone->RefCount(), 1);
}

TEST_F(MultiServerWalk, AnEmptyListStartsNothing) {
    KvTest::RecordingCallback caller;
    // Same answer as for a list that holds just an unusable server: false, no event and no
    // reference left behind.
    EXPECT_FALSE(list->DownloadURL("file", &caller, 10));
    EXPECT_TRUE(caller.Events().empty());
    EXPECT_EQ(list->RefCount(), 1);
}

TEST_F(MultiServerWalk, SeveralThreadsWalkOneList) {
    // Both servers send the same 5000 bytes, so the check on the size holds whichever of them
    // answers.
    AddPeer(200, std::string(5000, 'a'), false);
    AddPeer(200, std::string(5000, 'a'), false);
    std::vector<std::thread> walkers;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        walkers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                KvTest::RecordingCallback caller;
                // The synchronous flag lets each thread read the body right after the call and
                // destroy the caller at the end of the round.
                caller.synchronous = true;
                if (list->DownloadURL("file", &caller, 2000) && caller.Body().size() == 5000) {
                    ++good;
                }
            }
        });
    }
    for (auto& walker : walkers) {
        walker.join();
    }
    // Four threads with five downloads each; one refused or shortened download leaves the count
    // below 20.
    EXPECT_EQ(good, 20);
    ASSERT_TRUE(WaitUntilOnlyTheTestHoldsTheList());
    // A value above zero needs at least one finished download to have been measured on the shared
    // list.
    EXPECT_GT(list->MaximumThroughput(), 0.0);
}

}  // namespace
