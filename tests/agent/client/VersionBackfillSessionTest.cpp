// The version, background-download and game-session operations against the
// stand-in Agent: the hourly check and what makes it refresh the game, the
// background download's start, pause and resume, restart and cancel, and
// launches followed until every session's pid is 0.
#include <gtest/gtest.h>

#include "agent/operations/BackfillOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/VersionOperation.h"
#include "tests/agent/client/OperationFlowFixture.h"

namespace {

using Agent::JsonValue;
using Agent::Scoped;
using Strings = std::vector<std::string>;

// Follows three long-running operations by running them one step at a time against scripted jobs.
// The first run usually posts a request and gets a job, later runs poll that job's address, and an
// answer's content decides whether the operation goes on, rests or starts over. The scripts list
// the poll answers in order, so the number of RunOperation calls in a test must match the number
// of answers it wants consumed. Requests and events are cleared as they are read, and several
// tests read them just to discard what earlier steps left.
class VersionTest : public KvTest::OperationFlowFixture {
protected:
    // These values are the baseline the version answers are compared with: an answer saying
    // playable with local version 1.0 changes nothing.
    VersionTest() {
        HaveGame("wow", {{"playable", true}, {"local_version", "1.0"}, {"current_version", "1.1"}});
        m_version = Get<Agent::VersionOperation>("wow", Agent::kOpVersion);
    }

    Scoped<Agent::VersionOperation> m_version;
};

TEST_F(VersionTest, TheCheckPollsUntilAnsweredThenRestsAnHour) {
    // Two poll answers: 1001 keeps the operation polling, 1004 ends it. With the POST before them
    // that makes three runs.
    m_games->AddJobKind("/version", "version",
                        {{}, 0, {{{"state", 1001}}, {{"state", 1004}, {"local_version", "1.0"}}}});
    EXPECT_TRUE(m_version->IsStopExempt());
    RunOperation(m_version.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /version {"uid": "wow"})"});
    EXPECT_EQ(m_version->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(Entry(m_version.get())->GetInterval(), 200000u);
    RunOperation(m_version.get());
    EXPECT_EQ(m_version->GetState(), Agent::kOpStatePoll);
    RunOperation(m_version.get());  // answered; "playable" missing means false: a difference
    EXPECT_EQ(Sent(), (Strings{"GET /jobs/1", "GET /jobs/1"}));
    // The version in the event is the game's current_version, 1.1, and not the local_version 1.0
    // that the answer carries.
    EXPECT_EQ(Events(), Strings{"OnVersion wow 1.1"});
    EXPECT_TRUE(GameRefreshDue(Resource("wow").get()));
    EXPECT_EQ(m_version->GetState(), Agent::kOpStateDone);
    // An hour in microseconds; the 200000 used while polling is a fifth of a second.
    EXPECT_EQ(Entry(m_version.get())->GetInterval(), 3600000000u);

    // Unlike an operation that stays Done until asked, this one posts a new check when it is run
    // again, which makes a second job.
    RunOperation(m_version.get());  // the hourly run checks again
    EXPECT_EQ(Sent(), Strings{R"(POST /version {"uid": "wow"})"});
    EXPECT_EQ(m_games->Jobs().size(), 2u);
}

// Each row is one final answer held against the baseline. The same values cause nothing; a new
// local version or a needed rebase causes a refresh without an event; a game no longer playable
// causes both.
TEST_F(VersionTest, WhatTheAnswerChanges) {
    struct Case {
        JsonValue answer;
        bool refresh;
        Strings events;
    } cases[] = {
        {{{"state", 1004}, {"playable", true}, {"local_version", "1.0"}}, false, {}},
        {{{"state", 1004}, {"playable", true}, {"local_version", "1.2"}},
         true,
         {}},  // no event while playable
        {{{"state", 1004}, {"playable", true}, {"local_version", "1.0"}, {"needs_rebase", true}}, true, {}},
        {{{"state", 1004}, {"local_version", "1.0"}}, true, {"OnVersion wow 1.1"}},
    };
    for (const Case& c : cases) {
        // The job is started directly and its address handed to the operation in the polling
        // state, so one run reads the answer without a POST first.
        std::string uri = m_games->StartJob("wow", "version", {{}, 0, {c.answer}});
        m_version->SetResponseUri(uri);
        m_version->SetState(Agent::kOpStatePoll);
        // Takes back a refresh left due by the case before, so that each row is judged on its own
        // answer.
        m_handler->Restart(m_handler->Find(Resource("wow")->GetGameData()).get());
        RunOperation(m_version.get());
        EXPECT_EQ(GameRefreshDue(Resource("wow").get()), c.refresh) << c.answer.dump();
        EXPECT_EQ(Events(), c.events) << c.answer.dump();
        EXPECT_EQ(m_version->GetState(), Agent::kOpStateDone);
    }
}

TEST_F(VersionTest, NothingIsCheckedBeforeTheAgentHasTheGameAndSaidHowItUpdates) {
    // No game named "new" was set up, so the first run finds it absent. The second finds it
    // present but still without an update method, and neither may send.
    Scoped<Agent::VersionOperation> absent = Get<Agent::VersionOperation>("new", Agent::kOpVersion);
    RunOperation(absent.get());
    Scoped<Agent::GameData> data = Resource("new")->GetData();
    data->SetPresent(true);  // present, but the update method is not known yet
    RunOperation(absent.get());
    // Read once after both runs, so it covers the two cases together.
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());
}

TEST_F(VersionTest, Error2426EndsTheCheckQuietlyOthersReportIt) {
    for (int code : {2426, 2500}) {
        // The code is captured by value, so the handler keeps its own copy and does not depend on
        // the loop variable.
        m_agent->Route("POST", "/version", [code](const KvTest::StandinRequest&) {
            return KvTest::StandinReply{200, "{\"error\": " + std::to_string(code) + "}"};
        });
        // Puts the operation back to the start, since the round before left it Done.
        m_version->SetState(Agent::kOpStateCreate);
        RunOperation(m_version.get());
        EXPECT_EQ(Events(), code == 2426 ? Strings{} : Strings{"OnError wow 2500"});
        EXPECT_EQ(m_version->GetState(), Agent::kOpStateDone);
    }
}

class BackfillTest : public KvTest::OperationFlowFixture {
protected:
    // The game is set up first because a background download for a game the Agent does not have
    // sends nothing, as the end of the cancel test shows.
    BackfillTest() {
        HaveGame("wow", JsonValue::object());
        m_backfill = Get<Agent::BackfillOperation>("wow", Agent::kOpBackfill);
    }

    Scoped<Agent::BackfillOperation> m_backfill;
};

// One job is followed from start to finish over six runs: the POST, a normal poll, an error that
// pauses, an Agent error that ends the polling, the resume and the final 1009.
TEST_F(BackfillTest, ADownloadPausedByAnErrorIsResumedAtItsNextStart) {
    KvTest::StandinGames::JobScript script;
    // Error 807 comes with a state and leaves the operation polling, while the bare error 2500
    // ends it. The pause seen with 807 is what the next start has to remember.
    script.m_polls = {{{"state", 1001}, {"progress", 0.5}},
                      {{"state", 1001}, {"progress", 0.5}, {"error", 807}, {"paused", true}},
                      {{"error", 2500}},
                      {{"state", 1009}, {"progress", 1.0}}};
    m_games->AddJobKind("/backfill", "backfill", script);
    m_backfill->SetBackgroundDownload(false);  // in state 0 only the flag changes
    EXPECT_FALSE(Entry(m_backfill.get())->IsPending());
    RunOperation(m_backfill.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /backfill {"uid": "wow", "background_download": false})"});
    EXPECT_EQ(Events(),
              (Strings{"OnOperationStatus wow 7 1", "OnBackfillStarted wow", "OnBackfillProgress wow"}));
    // Half a second between polls while the download runs.
    EXPECT_EQ(Entry(m_backfill.get())->GetInterval(), 500000u);

    RunOperation(m_backfill.get());
    EXPECT_EQ(Events(), Strings{"OnBackfillProgress wow"});
    EXPECT_EQ(m_backfill->GetProgress()->m_progress, 0.5);
    RunOperation(m_backfill.get());
    EXPECT_EQ(Events(), (Strings{"OnBackfillProgress wow", "OnError wow 807"}));
    RunOperation(m_backfill.get());  // an Agent error ends the download
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus wow 7 0", "OnBackfillProgress wow", "OnError wow 2500"}));
    EXPECT_EQ(m_backfill->GetState(), Agent::kOpStateDone);
    // Drops the three polls from the log so that the next check sees the resume request alone.
    Sent();

    RunOperation(m_backfill.get());  // resumed where it stood, whatever the flag
    // The request goes to the existing job and not to /backfill; a new POST there would begin
    // another job.
    EXPECT_EQ(Sent(), Strings{R"(POST /jobs/1 {"paused": false})"});
    EXPECT_EQ(m_backfill->GetState(), Agent::kOpStatePoll);
    // Clears the events of the resume, which are not checked here, before the final poll is looked
    // at.
    Events();
    RunOperation(m_backfill.get());  // 1009: done, the game is read again
    // The error cleared is 807, the one reported with the pause, and not the 2500 that came after
    // it.
    EXPECT_EQ(Events(),
              (Strings{"OnOperationStatus wow 7 0", "OnBackfillComplete wow", "OnErrorCleared wow 807"}));
    EXPECT_TRUE(GameRefreshDue(Resource("wow").get()));
    EXPECT_EQ(Entry(m_backfill.get())->GetInterval(), 4294967295000ull);
}

TEST_F(BackfillTest, A1100EndsTheJobAndTheNextRunStartsANewOne) {
    // The single answer 1100 also reports completion, but where 1009 rests the entry for weeks,
    // this one keeps the short interval so that a new job follows soon.
    m_games->AddJobKind("/backfill", "backfill", {{}, 0, {{{"state", 1100}}}});
    RunOperation(m_backfill.get());
    Events();
    RunOperation(m_backfill.get());
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus wow 7 0", "OnBackfillComplete wow"}));
    EXPECT_EQ(m_backfill->GetProgress()->m_state, 1100);
    EXPECT_EQ(Entry(m_backfill.get())->GetInterval(), 500000u);
    Sent();
    RunOperation(m_backfill.get());
    // The flag is true here although the test never set it, so that is its starting value.
    EXPECT_EQ(Sent(), Strings{R"(POST /backfill {"uid": "wow", "background_download": true})"});
}

TEST_F(BackfillTest, ACancelledDownloadReportsCancelledAndSetBackgroundDownloadStartsAgain) {
    m_games->AddJobKind("/backfill", "backfill", {{}, 0, {{{"state", 1001}}}});
    RunOperation(m_backfill.get());
    Events();
    // Cancel does not end the download by itself: the next run tells the Agent and reports the
    // end. The last number of the status event is then 2, where an ordinary end gives 0.
    EXPECT_TRUE(m_backfill->Cancel());
    RunOperation(m_backfill.get());
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus wow 7 2", "OnBackfillComplete wow"}));
    EXPECT_TRUE(m_games->Jobs()[0].m_cancelled);
    Sent();

    // The entry is restarted first so that the trigger checked below can come only from
    // SetBackgroundDownload. That call also clears the cancelled mark and returns the state to
    // Create, without which the next run would not post.
    m_handler->Restart(Entry(m_backfill.get()).get());
    m_backfill->SetBackgroundDownload(true);
    EXPECT_FALSE(m_backfill->IsCancelled());
    EXPECT_EQ(m_backfill->GetState(), Agent::kOpStateCreate);
    EXPECT_TRUE(Entry(m_backfill.get())->IsTriggered());
    RunOperation(m_backfill.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /backfill {"uid": "wow", "background_download": true})"});

    Scoped<Agent::BackfillOperation> absent = Get<Agent::BackfillOperation>("new", Agent::kOpBackfill);
    RunOperation(absent.get());
    EXPECT_TRUE(Sent().empty());
}

class SessionTest : public KvTest::OperationFlowFixture {
protected:
    // HaveGame is not called, so the launches below go out for a game the test never described.
    SessionTest() { m_session = Get<Agent::ExecuteOperation>("wow", Agent::kOpGameSession); }

    // The members of each launch the stand-in received.
    std::vector<JsonValue> Launches() {
        std::vector<JsonValue> bodies;
        // Reads the log without emptying it, so the same launches can still be counted later; a
        // test that wants a fresh start calls Sent() itself.
        for (const KvTest::StandinRequest& request : m_agent->Requests())
            if (request.m_path == "/gamesession") {
                JsonValue body;
                // A body that does not parse fails the test but is still added, so the count of
                // launches stays right.
                EXPECT_TRUE(Agent::ReadJson(request.m_body.data(), request.m_body.size(), &body));
                bodies.push_back(body);
            }
        return bodies;
    }

    Scoped<Agent::ExecuteOperation> m_session;
};

TEST_F(SessionTest, LaunchesGoOnePerPassAndSessionsArePolledUntilEveryPidIs0) {
    KvTest::StandinGames::JobScript script;
    // In the first answer "a" runs with pid 42 and "b" has already ended; in the second both have
    // ended. The operation must go on polling after the first and stop after the second.
    script.m_polls = {{{"a", {{"pid", 42}, {"launch_path", "/games/wow"}}}, {"b", {{"pid", 0}}}},
                      {{"a", {{"pid", 0}}}, {"b", {{"pid", 0}}}}};
    m_games->AddJobKind("/gamesession", "gamesession", script);
    m_session->AddSession({"--go", "x y"}, false);
    m_session->AddSession({}, true);
    m_session->StartIfPending();
    RunOperation(m_session.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus wow 3 1"});
    EXPECT_EQ(m_session->GetState(), Agent::kOpStateCreate);  // the next launch waits
    // A launch still in the queue keeps the state at Create and makes the entry due at once, so
    // the second does not wait for a poll interval.
    EXPECT_TRUE(Entry(m_session.get())->IsTriggered());
    RunOperation(m_session.get());
    std::vector<JsonValue> launches = Launches();
    ASSERT_EQ(launches.size(), 2u);
    // Members with nothing to say are left out: no run64bit for false here, and no
    // launch_arguments for the empty list in the next one.
    EXPECT_EQ(launches[0], JsonValue({{"uid", "wow"}, {"launch_arguments", {"--go", "x y"}}}));
    EXPECT_EQ(launches[1], JsonValue({{"uid", "wow"}, {"run64bit", true}}));
    EXPECT_EQ(m_session->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(Entry(m_session.get())->GetInterval(), 5000000u);
    Sent();
    Events();

    RunOperation(m_session.get());  // one session runs: nothing new to tell
    // Each launch got its own job, and the address polled is that of the latest.
    EXPECT_EQ(Sent(), Strings{"GET /jobs/2"});
    EXPECT_TRUE(Events().empty());
    // The answer named two sessions, but the one with pid 0 is not kept.
    ASSERT_EQ(m_session->GetSessions().size(), 1u);
    EXPECT_EQ(m_session->GetSessions()[0]->m_launchPath, "/games/wow");
    RunOperation(m_session.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus wow 3 0"});
    EXPECT_EQ(m_session->GetState(), Agent::kOpStateDone);
    EXPECT_TRUE(m_session->GetSessions().empty());
}

// The refused launch has left the queue already: a retry would send a
// launch with nothing in it.
TEST_F(SessionTest, ALaunchRefusedWith400IsNotSentAgainWithoutALaunch) {
    m_agent->Route("POST", "/gamesession", [](const KvTest::StandinRequest&) {
        return KvTest::StandinReply{400, "{}"};
    });
    m_session->AddSession({"--go"}, false);
    m_session->StartIfPending();
    RunOperation(m_session.get());
    EXPECT_EQ(Launches().size(), 1u);
    // The refusal is reported under __system__ and not under the game's name.
    EXPECT_EQ(Events(), Strings{"OnError __system__ 2300"});
    EXPECT_EQ(m_session->GetState(), Agent::kOpStateDone);
    Sent();
    RunOperation(m_session.get());
    EXPECT_TRUE(Sent().empty());

    // Forces the state a retry would have, with the queue empty, to show that the run ends in Done
    // and posts no empty launch.
    m_session->SetState(Agent::kOpStateCreate);  // nothing queued: nothing to send
    RunOperation(m_session.get());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m_session->GetState(), Agent::kOpStateDone);
}

TEST_F(SessionTest, AnAttachedSessionIsFollowedOnlyWhileOneRunsAndA404EndsIt) {
    std::string uri =
        m_games->StartJob("wow", "gamesession", {{}, 0, {{{"s", {{"pid", 7}}}}, JsonValue::object()}});
    // Built directly and given a job address before its first run, so it follows sessions it did
    // not launch; nothing is posted.
    Scoped<Agent::ExecuteOperation> attached = new Agent::ExecuteOperation("game", nullptr, false);
    attached->SetResponseUri(uri);
    Register(attached.get());
    RunOperation(attached.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus game 3 1"});
    EXPECT_EQ(attached->GetState(), Agent::kOpStatePoll);
    // The second answer is an empty object: no session listed counts as none running, just like a
    // pid of 0.
    RunOperation(attached.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus game 3 0"});

    std::string idle = m_games->StartJob("wow", "gamesession", {{}, 0, {{{"s", {{"pid", 0}}}}}});
    Scoped<Agent::ExecuteOperation> none = new Agent::ExecuteOperation("other", nullptr, false);
    none->SetResponseUri(idle);
    Register(none.get());
    RunOperation(none.get());
    EXPECT_TRUE(Events().empty());
    // With no running session found, it neither reports anything nor begins polling, but stays
    // ready to attach.
    EXPECT_EQ(none->GetState(), Agent::kOpStateAttach);

    none->SetResponseUri("/jobs/unknown");
    RunOperation(none.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus other 3 0"});
    EXPECT_EQ(none->GetState(), Agent::kOpStateDone);
}

}  // namespace
