// The install and agent-update operations against the stand-in Agent: a new
// install through blob URL, refused and accepted form, progress and
// completion; an update of a game the Agent has; progress errors shown and
// cleared; cancel; Agent errors; the end without completion; the Agent's own
// update; and the progress record's reading and comparing.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/operations/AgentUpdateOperation.h"
#include "agent/operations/InstallOperation.h"
#include "tests/agent/client/OperationFlowFixture.h"

namespace {

using Agent::JsonValue;
using Agent::Scoped;
using Strings = std::vector<std::string>;

class InstallOperationTest : public KvTest::OperationFlowFixture {
protected:
    // The operation comes from the fixture under the install kind and is registered there, so a
    // test can look up its entry and run it by hand. The same call serves a new install and an
    // update: which one it becomes depends on whether HaveGame gave the Agent that game
    // beforehand.
    Scoped<Agent::InstallOperation> Install(const std::string& uid) {
        return Get<Agent::InstallOperation>(uid, Agent::kOpInstall);
    }

    // The form as the Agent would send it in JSON. Its parts come back under other names in the
    // parsed form: eula.url as m_eula.m_url, and game_dir.required_space, here 1000, as
    // m_location.m_requiredSpace.
    static JsonValue Form() {
        JsonValue form = JsonValue::object();
        form["eula"]["url"] = "https://example.invalid/eula";
        form["game_dir"] = {{"required_space", 1000}, {"default", "/games"}};
        return form;
    }
};

TEST_F(InstallOperationTest, ANewInstallAsksForItsBlobUrlAndItsFormUntilAccepted) {
    KvTest::RecordingHandler handler("game");
    // The table keeps a plain pointer to a handler on this test's stack, which is why the test
    // clears the table as its last step. An early return from an ASSERT skips that clearing.
    m_events.m_handlers["game"] = &handler;
    KvTest::StandinGames::JobScript script;
    script.m_form = Form();
    // One refusal means the first posted form is turned down and the second accepted. The test
    // therefore runs the operation twice after setting its answers, and the job ends with two
    // recorded form bodies.
    script.m_formRejections = 1;
    // Two polls are scripted, so polling takes three runs: one for 1003, one for 1004, and a last
    // one that finishes from the 1004 already read without asking the Agent again.
    script.m_polls = {{{"state", 1003}, {"progress", 0.25}}, {{"state", 1004}, {"progress", 1.0}}};
    m_games->AddJobKind("/install", "install", script);
    Scoped<Agent::InstallOperation> install = Install("game");
    EXPECT_EQ(install->GetPath(), "/install");
    EXPECT_TRUE(install->IsNewInstall());
    EXPECT_FALSE(install->IsStopExempt());
    EXPECT_EQ(install->GetPolicyKey().m_name, "game Update");

    RunOperation(install.get());  // no blob URL: only the question
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(handler.m_calls, Strings{"handler OnBlobUrlRequired game"});
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);

    // Only the install kind of blob URL wakes the operation. A URL set under another kind leaves
    // the entry untriggered, so the question stays open until the right one arrives.
    install->SetBlobUrl(Agent::kRegisterInstructionsUrl, "https://example.invalid/other");
    EXPECT_FALSE(Entry(install.get())->IsTriggered());
    install->SetBlobUrl(Agent::kInstallBlobUrl, "https://example.invalid/blob");
    EXPECT_TRUE(Entry(install.get())->IsTriggered());
    RunOperation(install.get());
    // Sent and Events hand out what has gathered since their last call, so each check covers just
    // the runs after the previous one. Leaving out a call moves its lines into the next check.
    EXPECT_EQ(Sent(),
              Strings{R"(POST /install {"uid": "game", "blob_url": "https://example.invalid/blob"})"});
    EXPECT_EQ(install->GetState(), Agent::kOpStateForm);
    EXPECT_EQ(install->GetResponseUri(), "/jobs/1");
    EXPECT_EQ(install->GetForm()->m_eula.m_url, "https://example.invalid/eula");
    EXPECT_EQ(install->GetForm()->m_location.m_requiredSpace, 1000);
    EXPECT_TRUE(Events().empty());  // nothing runs yet for a game the Agent lacks

    // The answers are set on the game's resource, not on the operation, and that alone triggers
    // the waiting install. They stay set there, so the run after the refusal can post them again
    // without a second call.
    Scoped<Agent::LocalRequestInfo> answers = new Agent::LocalRequestInfo;
    answers->m_gameDir = "/games/game";
    answers->m_eulaAccepted = true;
    Resource("game")->SetLocalRequestInfo(answers);
    EXPECT_TRUE(Entry(install.get())->IsTriggered());
    RunOperation(install.get());  // refused: the new form is shown, no polling armed
    // Kept in a variable because asking a second time would return an empty list, and three checks
    // need it. The size check is an ASSERT since posted[0] is read right after it.
    Strings posted = Sent();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].rfind("POST /jobs/1 {", 0), 0u) << posted[0];
    EXPECT_NE(posted[0].find("/games/game"), std::string::npos);
    EXPECT_EQ(install->GetState(), Agent::kOpStateForm);
    // Intervals are in microseconds. This one is 4294967295 milliseconds, the largest 32-bit
    // value, times 1000, so the entry is in effect not due again by time and needs a trigger. Once
    // the form is accepted it drops to 500000, half a second.
    EXPECT_EQ(Entry(install.get())->GetInterval(), 4294967295000ull);

    RunOperation(install.get());  // accepted
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Events(), Strings{"OnInstallFormAccepted game"});
    EXPECT_EQ(Entry(install.get())->GetInterval(), 500000u);
    // The handler's list is never emptied in this test, so it holds the calls from the blob URL
    // question up to the accepted form, in order. An extra showing of the form anywhere in between
    // would break this check.
    EXPECT_EQ(handler.m_calls,
              (Strings{"handler OnBlobUrlRequired game", "handler OnInstallFormReceived game",
                       "handler OnInstallFormReceived game", "handler OnInstallFormReceived game",
                       "handler OnInstallFormAccepted game"}));
    EXPECT_EQ(m_games->Jobs()[0].m_formBodies.size(), 2u);

    ReadGame(Resource("game").get());  // the game's own entry, to see refreshes
    // The game is read first and removed afterwards: its own entry must exist for a refresh to
    // become due on it, yet the Agent must lack the game when 1003 is polled.
    m_games->RemoveGame("game");
    // Both results are thrown away so that the traffic of reading the game does not count in the
    // polling checks below.
    Sent();
    Events();
    RunOperation(install.get());  // polling: 1003 while the Agent lacks the game
    EXPECT_EQ(Sent(), Strings{"GET /jobs/1"});
    // The first poll reports progress before the operation's status and start. The flag at the end
    // of OnInstallStarted is true for this new install; the update of a game the Agent has gets
    // false in the same place.
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress game", "OnOperationStatus game 1 1",
                                 "OnInstallStarted game true"}));
    EXPECT_TRUE(GameRefreshDue(Resource("game").get()));
    EXPECT_EQ(install->GetProgress()->m_progress, 0.25);

    RunOperation(install.get());
    EXPECT_EQ(Sent(), Strings{"GET /jobs/1"});
    EXPECT_EQ(Events(), Strings{"OnInstallProgress game"});
    RunOperation(install.get());  // 1004: done without another request
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus game 1 0", "OnInstallComplete game true"}));
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);

    RunOperation(install.get());  // the next run only resets the progress
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(install->GetProgress()->m_state, Agent::kInstallStateIdle);
    EXPECT_EQ(install->GetProgress()->m_progress, 0.0);
    EXPECT_EQ(Entry(install.get())->GetInterval(), 4294967295000ull);
    m_events.m_handlers.clear();
}

// Nothing can answer the blob-URL question without a request handler: the
// install ends with an error instead of asking again at every run.
TEST_F(InstallOperationTest, ANewInstallThatNobodyCanGiveABlobUrlEndsWithAnError) {
    // No handler is put into m_handlers here, which is the sole difference in setup from the first
    // steps of the test above.
    Scoped<Agent::InstallOperation> install = Install("game");
    RunOperation(install.get());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Events(),
              (Strings{"OnInstallFailed game true", "OnError game 2300 message=blob URL required"}));
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
    // Two more runs prove that the done state holds: a run that fell back to creating would fail
    // again and add events.
    RunOperation(install.get());
    RunOperation(install.get());
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Events().empty());

    install->Start();  // asked again: one more answer, not a loop
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    RunOperation(install.get());
    // The two events are again the failed install and its error. Start therefore reopens the
    // question exactly once, and the operation is done again after a single run.
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
}

TEST_F(InstallOperationTest, AnUpdateOfAGameTheAgentHas) {
    // Having the game is what turns the operation into an update: IsNewInstall is false, the path
    // is /update rather than /install, no blob URL is asked for, and the create request carries
    // only the uid.
    HaveGame("wow", {{"current_version", "2.0.0.1"}, {"update_method", "full"}});
    KvTest::StandinGames::JobScript script;
    // The script keeps 1002 for two polls so that leaving it can be told from staying in it: the
    // third poll brings 1003 and with it OnInstallStateExited. The last poll adds the playable and
    // update_applied members.
    script.m_polls = {{{"state", 1002}},
                      {{"state", 1002}, {"progress", 0.5}},
                      {{"state", 1003}, {"progress", 0.75}},
                      {{"state", 1004}, {"progress", 1.0}, {"playable", true}, {"update_applied", true}}};
    m_games->AddJobKind("/update", "update", script);
    Scoped<Agent::InstallOperation> install = Install("wow");
    EXPECT_FALSE(install->IsNewInstall());
    EXPECT_EQ(install->GetPath(), "/update");

    RunOperation(install.get());  // 200: the job runs; polling starts at the next pass
    EXPECT_EQ(Sent(), Strings{R"(POST /update {"uid": "wow"})"});
    // The job already runs on the Agent, but the operation stays in its create state until the
    // next run, which makes the first GET and moves it to polling.
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus wow 1 1", "OnInstallStarted wow false"}));
    EXPECT_EQ(Entry(install.get())->GetInterval(), 500000u);

    // Both runs stay in 1002. Each still gives a progress event because something changed: first
    // the state, then the progress from nothing to 0.5.
    RunOperation(install.get());
    RunOperation(install.get());
    EXPECT_EQ(Sent(), (Strings{"GET /jobs/1", "GET /jobs/1"}));
    EXPECT_EQ(install->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress wow", "OnInstallProgress wow"}));
    RunOperation(install.get());  // leaving 1002 on an update
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress wow", "OnInstallStateExited wow"}));
    EXPECT_FALSE(GameRefreshDue(Resource("wow").get()));  // 1003 of a game the Agent has
    RunOperation(install.get());                          // playable now: the game's state is read again
    EXPECT_EQ(Events(), Strings{"OnInstallProgress wow"});
    EXPECT_TRUE(GameRefreshDue(Resource("wow").get()));
    // The value comes from update_applied in the last poll, so the install writes it into the
    // game's data itself, without waiting for the game to be read again.
    EXPECT_TRUE(install->GetGameData()->m_serverData->m_fullyApplied);
    // The fifth run after the four polls' worth of work only finishes: it gives the end of the
    // operation and then the completion, with the flag false for an update.
    RunOperation(install.get());
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus wow 1 0", "OnInstallComplete wow false"}));
}

TEST_F(InstallOperationTest, AnErrorInTheProgressIsShownOnceAndClearedOnce) {
    Scoped<Agent::GameData> data = new Agent::GameData("g");
    // The braces fill a job script in order: an empty form, no form refusals, then four polls. The
    // polls differ by one thing at a time: an error with details, the same error with progress, no
    // error, and finally only a list and a text.
    std::string uri = m_games->StartJob(
        "g", "install",
        {{},
         0,
         {{{"state", 1001}, {"error", 805}, {"error_details", {{"disk", "full"}}}},
          {{"state", 1001}, {"error", 805}, {"progress", 0.1}},
          {{"state", 1001}, {"progress", 0.1}},
          {{"state", 1001}, {"progress", 0.1}, {"thresholds", {0.5}}, {"error_message", "x"}}}});
    Scoped<Agent::InstallOperation> install = new Agent::InstallOperation("g", data.get(), false);
    // Giving the operation the address of a running job makes it attach, so the first run sends a
    // GET for that address and no create request.
    install->SetResponseUri(uri);
    Register(install.get());

    RunOperation(install.get());  // attached: the job is polled at once
    EXPECT_EQ(Sent(), Strings{"GET " + uri});
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress g", "OnError g 805 disk=full", "OnOperationStatus g 1 1",
                                 "OnInstallStarted g true"}));
    // Error 805 is still there but not new, so only the progress, now 0.1, is reported. The second
    // OnError would appear here if the operation compared against nothing.
    RunOperation(install.get());
    EXPECT_EQ(Events(), Strings{"OnInstallProgress g"});
    RunOperation(install.get());  // "error" missing: cleared
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress g", "OnErrorCleared g 805"}));
    RunOperation(install.get());  // only lists and texts change: not worth an event
    EXPECT_TRUE(Events().empty());
    // The fourth poll did carry a threshold, but a poll that counts as equal to the current
    // progress is dropped whole, so the record keeps its empty list.
    EXPECT_TRUE(install->GetProgress()->m_thresholds.empty());
    EXPECT_EQ(install->GetState(), Agent::kOpStatePoll);
}

TEST_F(InstallOperationTest, CancelKeepsTheProgressAndReportsCancelled) {
    HaveGame("wow", JsonValue::object());
    KvTest::StandinGames::JobScript script;
    script.m_polls = {{{"state", 1001}, {"progress", 0.5}, {"playable_progress", 0.25}}};
    m_games->AddJobKind("/update", "update", script);
    Scoped<Agent::InstallOperation> install = Install("wow");
    // The first run creates the job and the second polls it, which brings the progress to 0.5 and
    // 0.25. Cancelling needs those values in place to show that they survive.
    RunOperation(install.get());
    RunOperation(install.get());
    Sent();
    Events();

    EXPECT_TRUE(install->Cancel());
    install->Start();  // a cancel not yet sent goes back to polling
    EXPECT_EQ(install->GetState(), Agent::kOpStatePoll);
    // Cancel is asked for again because Start withdrew the first one. Only this second cancel
    // reaches the Agent, as a single DELETE to the job's address.
    EXPECT_TRUE(install->Cancel());
    RunOperation(install.get());
    EXPECT_EQ(Sent(), Strings{"DELETE /jobs/1"});
    EXPECT_EQ(Events(), Strings{"OnOperationStatus wow 1 2"});
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
    EXPECT_EQ(install->GetProgress()->m_progress, 0.5);
    EXPECT_EQ(install->GetProgress()->m_playableProgress, 0.25);
    // Only the state goes back to idle; the two progress values stay. After a completed install
    // the next run resets the progress as well, so the two endings must not be merged.
    EXPECT_EQ(install->GetProgress()->m_state, Agent::kInstallStateIdle);
    EXPECT_TRUE(m_games->Jobs()[0].m_cancelled);

    install->Start();  // the Agent has the game: the records stay, so does cancelled
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    EXPECT_TRUE(install->IsCancelled());
}

TEST_F(InstallOperationTest, AStartForAGameTheAgentLacksBeginsWithFreshRecords) {
    KvTest::RecordingHandler handler("game");
    m_events.m_handlers["game"] = &handler;
    Scoped<Agent::InstallOperation> install = Install("game");
    install->SetBlobUrl(Agent::kInstallBlobUrl, "https://example.invalid/blob");
    // Holding the old record keeps it alive, so a new one cannot be given the same address.
    // Without this reference the pointer comparison below could not prove that the record was
    // replaced.
    Scoped<Agent::InstallProgressInfo> before = install->GetProgress();
    EXPECT_TRUE(install->Cancel());
    // The operation must be done before Start. A cancel that is still waiting to be sent would be
    // withdrawn by Start, as the cancel test shows, and the records would not be tested at all.
    install->MarkDone();
    install->Start();
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    EXPECT_FALSE(install->IsCancelled());
    // The blob URL goes with the old records. For a game the Agent lacks, a caller has to set it
    // after Start, since one set before is lost.
    EXPECT_TRUE(install->GetBlobUrl().empty());
    EXPECT_NE(install->GetProgress().get(), before.get());
    m_events.m_handlers.clear();
}

TEST_F(InstallOperationTest, AnAgentErrorFailsTheInstallAndEndsIt) {
    HaveGame("wow", JsonValue::object());
    // The reply has status 200 and the error sits in its body, so the failure must come from
    // reading the body. The details become the file=a text of the error event.
    m_agent->Route("POST", "/update", [](const KvTest::StandinRequest&) {
        return KvTest::StandinReply{200, R"({"error": 2500, "error_details": {"file": "a"}})"};
    });
    Scoped<Agent::InstallOperation> install = Install("wow");
    RunOperation(install.get());
    EXPECT_EQ(Events(), (Strings{"OnInstallFailed wow false", "OnOperationStatus wow 1 0",
                                 "OnInstallProgress wow", "OnError wow 2500 file=a"}));
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
}

// A create the Agent refuses made no job and no later answer would send it
// again: it goes out at the next due time.
TEST_F(InstallOperationTest, ARefusedCreateIsSentAgainAtItsNextDueTime) {
    HaveGame("wow", JsonValue::object());
    KvTest::StandinGames::JobScript script;
    script.m_polls = {{{"state", 1004}, {"progress", 1.0}}};
    m_games->AddJobKind("/update", "update", script);
    // The fault answers one POST with 500 and then steps aside, so the second create reaches the
    // scripted job.
    KvTest::StandinFault refuse;
    refuse.m_status = 500;
    refuse.m_times = 1;
    m_agent->SetFault("POST", "/update", refuse);
    Scoped<Agent::InstallOperation> install = Install("wow");
    RunOperation(install.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /update {"uid": "wow"})"});
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    // The constant is in milliseconds and the interval in microseconds, hence the factor of 1000.
    // The cast makes the product 64 bits wide.
    EXPECT_EQ(Entry(install.get())->GetInterval(), uint64_t(Agent::kCreateRetryMs) * 1000);

    RunOperation(install.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /update {"uid": "wow"})"});
    EXPECT_EQ(Entry(install.get())->GetInterval(), 500000u);
    // One run polls 1004 and the next one finishes, which shows that the job of the second create
    // is followed as usual.
    RunOperation(install.get());
    RunOperation(install.get());
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
}

// Only a request handler hears a form: without one the install fails at
// once, for a game and for the Agent's own update alike.
TEST_F(InstallOperationTest, AFormNobodyCanAnswerFailsTheInstall) {
    KvTest::StandinGames::JobScript script;
    script.m_form = Form();
    m_games->AddJobKind("/update", "update", script);
    HaveGame("wow", JsonValue::object());
    Scoped<Agent::InstallOperation> install = Install("wow");
    RunOperation(install.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /update {"uid": "wow"})"});
    EXPECT_EQ(Events(), (Strings{"OnInstallFailed wow false",
                                 "OnError wow 2300 message=install form unanswered"}));
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);

    // The path /agent answers two kinds of request here. One without an Authorization header gets
    // the Agent's status, and one that carries it, such as the update's own, gets the form.
    // Answering the form to both would take the status away from requests made before
    // authorisation.
    m_agent->Route("GET", "/agent", [this](const KvTest::StandinRequest& request) {
        KvTest::StandinReply status;
        if (request.m_headers.count("Authorization") == 0 && Agent::WriteJson(m_agent->StatusMembers(), &status.m_body))
            return status;
        return KvTest::StandinReply{201, R"({"form": {"eula": {"url": "https://example.invalid/eula"}}})"};
    });
    Scoped<Agent::AgentUpdateOperation> update = new Agent::AgentUpdateOperation;
    // The second argument is an interval in milliseconds; the last test of the Agent's own update
    // finds it on the entry as 300000000 microseconds.
    Register(update.get(), 300000);
    RunOperation(update.get());
    EXPECT_EQ(Events(),
              (Strings{"OnInstallFailed korvanta_update_agent true",
                       "OnError korvanta_update_agent 2300 message=install form unanswered"}));
    EXPECT_EQ(update->GetState(), Agent::kOpStateDone);
}

// State 1004 ends a job with OnInstallComplete; 1200 ends it with the status event alone. The
// three runs are the create, the poll that reads 1200, and the run that finishes.
TEST_F(InstallOperationTest, AJobThatEndsIn1200IsDoneWithoutCompletion) {
    HaveGame("wow", JsonValue::object());
    KvTest::StandinGames::JobScript script;
    script.m_polls = {{{"state", 1200}}};
    m_games->AddJobKind("/update", "update", script);
    Scoped<Agent::InstallOperation> install = Install("wow");
    RunOperation(install.get());
    RunOperation(install.get());
    Events();
    RunOperation(install.get());
    EXPECT_EQ(Events(), Strings{"OnOperationStatus wow 1 0"});
    EXPECT_EQ(install->GetState(), Agent::kOpStateDone);
}

TEST_F(InstallOperationTest, TheAgentsOwnUpdateIsReadAtAgentAndThenStaysDone) {
    // An update at 0.5 and then a finished one. There is no create request: the operation starts
    // attached, with /agent as both its path and its response address.
    m_games->SetAgentUpdate({{{"state", 1001}, {"progress", 0.5}}, {{"state", 1004}, {"progress", 1.0}}});
    Scoped<Agent::AgentUpdateOperation> update = new Agent::AgentUpdateOperation;
    EXPECT_EQ(update->GetUid(), "korvanta_update_agent");
    EXPECT_EQ(update->GetPath(), "/agent");
    EXPECT_EQ(update->GetResponseUri(), "/agent");
    EXPECT_EQ(update->GetState(), Agent::kOpStateAttach);
    EXPECT_EQ(update->GetType(), Agent::kOpInstall);
    EXPECT_FALSE(update->IsStopExempt());
    EXPECT_EQ(update->GetPolicyKey().m_name, "korvanta_update_agent Update");
    Register(update.get(), 300000);

    RunOperation(update.get());
    EXPECT_EQ(Sent(), Strings{"GET /agent"});
    EXPECT_EQ(update->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(update->GetProgress()->m_progress, 0.5);
    EXPECT_EQ(Events(), (Strings{"OnInstallProgress korvanta_update_agent",
                                 "OnOperationStatus korvanta_update_agent 1 1",
                                 "OnInstallStarted korvanta_update_agent true"}));
    EXPECT_EQ(Entry(update.get())->GetInterval(), 500000u);
    RunOperation(update.get());
    EXPECT_EQ(Events(), Strings{"OnInstallProgress korvanta_update_agent"});
    RunOperation(update.get());
    // This covers the last two runs together: the second asked once more and read 1004, the third
    // finished without a request.
    EXPECT_TRUE(Sent().size() == 1);
    EXPECT_EQ(Events(), (Strings{"OnOperationStatus korvanta_update_agent 1 0",
                                 "OnInstallComplete korvanta_update_agent true"}));
    // Later runs must neither send nor report anything, and the entry falls back to its registered
    // interval, 300000 ms. The ordinary install goes to the far larger idle value instead.
    for (int run = 0; run < 3; ++run) {
        RunOperation(update.get());
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(Events().empty());
        EXPECT_EQ(update->GetState(), Agent::kOpStateDone);
        EXPECT_EQ(Entry(update.get())->GetInterval(), 300000000u);
    }
}

TEST(InstallProgressInfo, ParseTakesWhatIsThereAndEqualsSeesOnlyTheMainFields) {
    Scoped<Agent::InstallProgressInfo> info = new Agent::InstallProgressInfo;
    // Both values are set beforehand to show two different outcomes of Parse: the rate survives a
    // member of the wrong type, while the system requirements are emptied because the object is
    // absent.
    info->m_systemRequirements.m_os = "old";
    info->m_downloadRate = 7;
    info->Parse(KvTest::Parsed(R"({"state": 1002, "progress": 0.5, "download_rate": "fast",
        "download_total": [1, 2], "error_details": {"a": "b"}, "size": 1e12})"));
    EXPECT_EQ(info->m_state, 1002);
    EXPECT_EQ(info->m_progress, 0.5);
    EXPECT_EQ(info->m_downloadRate, 7);  // the wrong type leaves it
    EXPECT_EQ(info->m_downloadTotal, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(info->m_errorDetails.at("a"), "b");
    // The size is written as 1e12, a floating-point number in JSON, and must still arrive as a
    // whole number.
    EXPECT_EQ(info->m_size, 1000000000000);
    EXPECT_TRUE(info->m_systemRequirements.m_os.empty());  // absent: emptied
    info->Parse(KvTest::Parsed(R"({"system_requirements": {"os": "linux", "cpu": "x"}})"));
    EXPECT_EQ(info->m_systemRequirements.m_os, "linux");

    Scoped<Agent::InstallProgressInfo> copy = new Agent::InstallProgressInfo;
    copy->m_error = 9;
    copy->CopyFrom(*info);
    // CopyFrom moves the target's own former error, 9, into m_previousError. Equals then still
    // holds, so the previous error is not among the fields it compares.
    EXPECT_EQ(copy->m_previousError, 9);
    EXPECT_TRUE(copy->Equals(*info));
    copy->m_thresholds = {0.1};
    copy->m_errorMessage = "text";
    EXPECT_TRUE(copy->Equals(*info));
    // NaN is unequal to itself, so a record holding it does not even equal itself. This proves
    // that the playable progress is compared, and by value.
    copy->m_playableProgress = std::nan("");
    EXPECT_FALSE(copy->Equals(*copy));
    copy->m_error = 3;
    info->Assign(*copy);
    // The copy's previous error is 9, so this shows that Assign does not carry that value over.
    // The error itself and its text are taken, including the text that Equals ignores.
    EXPECT_EQ(info->m_previousError, 0);
    EXPECT_EQ(info->m_error, 3);
    EXPECT_EQ(info->m_errorMessage, "text");
}

TEST(InstallForm, ErrorsAndProposals) {
    Scoped<Agent::InstallForm> form = new Agent::InstallForm;
    EXPECT_FALSE(form->HasError());
    form->m_language.m_error = 1;
    // An error in a single section, here the language, is enough for the whole form to count as
    // having one.
    EXPECT_TRUE(form->HasError());
    form->m_location.m_gameDir = "/games/g";
    form->m_language.m_language = {"deDE", "enUS"};
    form->m_eula.m_eula = true;
    Agent::LocalRequestInfo answers;
    answers.m_expansionLevel = 4;
    form->CopyDefaultsTo(&answers);
    EXPECT_EQ(answers.m_gameDir, "/games/g");
    EXPECT_EQ(answers.m_primaryLanguage, "deDE");
    // With deDE and enUS proposed, the first becomes the primary language, and the further
    // languages still hold both.
    EXPECT_EQ(answers.m_furtherLanguages.size(), 2u);
    EXPECT_TRUE(answers.m_eulaAccepted);
    // The level 4 set above is overwritten by the form's 0: copying the defaults replaces earlier
    // answers and does not merely fill gaps.
    EXPECT_EQ(answers.m_expansionLevel, 0);
    form->m_language.m_language.clear();
    form->CopyDefaultsTo(&answers);
    // An empty language list clears the primary language; the deDE of the earlier copy must not
    // linger.
    EXPECT_TRUE(answers.m_primaryLanguage.empty());
}

}  // namespace
