// The register, uninstall, install-resource and shortcut operations against
// the stand-in Agent: the registration answered at once or as a job, the
// refreshes after it, data dropped while it runs; an uninstall answered 200
// or 404; and the one-request kinds, which send again only when asked.
#include <gtest/gtest.h>

#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/DeleteInstallResourceOperation.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/UninstallOperation.h"
#include "tests/agent/client/OperationFlowFixture.h"

namespace {

using Agent::JsonValue;
using Agent::PolicyKey;
using Agent::Scoped;
using Strings = std::vector<std::string>;

class RegisterTest : public KvTest::OperationFlowFixture {
protected:
    // Both refresh entries are put in the handler and restarted, so that neither is due when a
    // test begins. If one were still due, the Due() checks after a registration would pass without
    // the registration having done anything.
    RegisterTest() {
        // The game list's entry, to see the refresh the registration asks for.
        Scoped<Agent::Operation> stand = new Agent::IgnoredOperation("list");
        Scoped<Agent::BaseMessage> message = new Agent::OperationMessage(stand.get());
        m_handler->Add(PolicyKey("games list policy"), new Policy(message.get(), 300000));
        HaveGame("client", JsonValue::object());
        m_register = Get<Agent::RegisterOperation>("client", Agent::kOpRegister);
        Restart("games list policy");
        Restart("game data client");
    }

    // The entry is used without a check that it was found, so the key must be one the constructor
    // has set up.
    void Restart(const char* key) { m_handler->Restart(m_handler->Find(PolicyKey(key)).get()); }
    bool Due(const char* key) { return m_handler->Find(PolicyKey(key))->IsTriggered(); }

    Scoped<Agent::RegisterOperation> m_register;
};

// The run without data shows that an operation with nothing to send still ends in Done. New data
// takes it from Done back to Create, and only then does a run post it.
TEST_F(RegisterTest, AnAnswerWithAResultHasTheListAndTheGameReadAgain) {
    // The reply names a result and no job, so one run takes the registration from Create to Done
    // with no polling.
    m_agent->Route("POST", "/register", [](const KvTest::StandinRequest&) {
        return KvTest::StandinReply{200, R"({"result_uri": "/results/1"})"};
    });
    RunOperation(m_register.get());  // no data yet: nothing to send
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m_register->GetState(), Agent::kOpStateDone);

    m_register->SetInstructionsData(Agent::kRegisterJsonData, R"({"install_dir": "/opt/client"})");
    EXPECT_EQ(m_register->GetState(), Agent::kOpStateCreate);
    RunOperation(m_register.get());
    // Kept in a local because reading empties the log, and several checks look at the same
    // request.
    Strings sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the body open.
    EXPECT_EQ(sent[0].rfind("POST /register {", 0), 0u);
    EXPECT_NE(sent[0].find("/opt/client"), std::string::npos);
    EXPECT_EQ(m_register->GetState(), Agent::kOpStateDone);
    EXPECT_EQ(m_register->GetResultUri(), "/results/1");
    EXPECT_TRUE(Due("games list policy"));
    EXPECT_TRUE(Due("game data client"));
    EXPECT_TRUE(Events().empty());
}

// The Agent may have registered the folder when the reply was lost: the
// run ends without sending it again, on either transport, and the
// connection keeps its transport.
TEST_F(RegisterTest, ARegistrationWhoseReplyWasLostIsNotSentAgain) {
    KvTest::StandinFault drop;
    drop.m_drop = true;
    m_agent->SetFault("POST", "/register", drop);
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        SCOPED_TRACE(mode);
        // Toggling only on a difference lets the loop test both modes whichever one the connection
        // starts in.
        if (m_server->GetTransportMode() != mode)
            m_server->ToggleTransport();
        // The data is given anew in each round, since a registration that has ended needs new data
        // before it sends again.
        m_register->SetInstructionsData(Agent::kRegisterJsonData, R"({"install_dir": "/opt/client"})");
        RunOperation(m_register.get());
        Strings sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rfind("POST /register {", 0), 0u);
        EXPECT_EQ(m_server->GetTransportMode(), mode);
        EXPECT_TRUE(Events().empty());
    }
}

// Four runs make four requests: the POST, then one poll each for the empty answer, 1008 and 1009.
// Neither an answer without a status nor 1008 ends the job.
TEST_F(RegisterTest, ARegistrationJobIsPolledUntilStatus1009AndDataIsDroppedMeanwhile) {
    KvTest::StandinGames::JobScript script;
    script.m_polls = {JsonValue::object(), {{"status", 1008}}, {{"status", 1009}}};
    m_games->AddJobKind("/register", "register", script);
    m_register->SetInstructionsData(Agent::kRegisterInstructionsUrl, "https://example.invalid/i");
    // A data type other than the two used here must leave no trace; the exact body checked at the
    // end has no member for it.
    m_register->SetInstructionsData(static_cast<Agent::InstructionsDataType>(2), "ignored");
    RunOperation(m_register.get());
    EXPECT_EQ(m_register->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(Entry(m_register.get())->GetInterval(), 500000u);
    // The same call that starts a registration from Done is ignored while a job is being polled:
    // the data is not even kept for later.
    m_register->SetInstructionsData(Agent::kRegisterJsonData, R"({"install_dir": "/x"})");
    EXPECT_TRUE(m_register->GetJsonData().empty());
    RunOperation(m_register.get());
    RunOperation(m_register.get());
    EXPECT_EQ(m_register->GetState(), Agent::kOpStatePoll);
    RunOperation(m_register.get());
    EXPECT_EQ(m_register->GetState(), Agent::kOpStateDone);
    EXPECT_FALSE(Due("games list policy"));  // no result named
    // This is 4294967295 times 1000. On the scale where an hour is 3600000000, the finished
    // registration does not come due by itself for more than 49 days.
    EXPECT_EQ(Entry(m_register.get())->GetInterval(), 4294967295000ull);
    Strings sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0],
              "POST /register {\n\t\"instructions_url\" : \"https://example.invalid/i\",\n\t\"uid\" : "
              "\"client\"\n}");
}

TEST_F(RegisterTest, AnAgentErrorEndsTheRegistrationSilently) {
    // The error arrives inside a 200 reply, so it has to be found in the body and not in the HTTP
    // status.
    m_agent->Route("POST", "/register", [](const KvTest::StandinRequest&) {
        return KvTest::StandinReply{200, R"({"error": 2500})"};
    });
    m_register->SetInstructionsData(Agent::kRegisterInstructionsUrl, "https://example.invalid/i");
    RunOperation(m_register.get());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(m_register->GetState(), Agent::kOpStateDone);
}

class OneRequestTest : public KvTest::OperationFlowFixture {
protected:
    OneRequestTest() { HaveGame("wow", JsonValue::object()); }
};

TEST_F(OneRequestTest, AnUninstallForgetsTheGameAndA404CountsAsDone) {
    Scoped<Agent::UninstallOperation> uninstall = Get<Agent::UninstallOperation>("wow", Agent::kOpUninstall);
    EXPECT_EQ(uninstall->GetTargetPath(), "/game/wow");
    // Filled in by hand so that the later check for an empty folder proves the uninstall cleared
    // it.
    Resource("wow")->GetData()->m_localRequestInfo->m_gameDir = "/games/wow";
    RunOperation(uninstall.get());
    EXPECT_EQ(Sent(), Strings{"DELETE /game/wow"});
    EXPECT_EQ(Events(), Strings{"OnGameNotFound wow"});
    EXPECT_EQ(uninstall->GetState(), Agent::kOpStateDone);
    EXPECT_FALSE(Resource("wow")->GetData()->m_serverData->m_present);
    EXPECT_TRUE(Resource("wow")->GetData()->m_localRequestInfo->m_gameDir.empty());
    // A run in state Done sends nothing; RestartIfDone below is what makes the next DELETE
    // possible.
    RunOperation(uninstall.get());
    EXPECT_TRUE(Sent().empty());

    uninstall->RestartIfDone();  // the Agent no longer has it: 404
    RunOperation(uninstall.get());
    EXPECT_EQ(Sent(), Strings{"DELETE /game/wow"});
    EXPECT_EQ(Events(), Strings{"OnGameNotFound wow"});
    EXPECT_EQ(uninstall->GetState(), Agent::kOpStateDone);
}

// Done after the answer: a later due time sends nothing; each request for
// it sends one DELETE.
TEST_F(OneRequestTest, AnInstallResourceIsDeletedOncePerRequest) {
    Scoped<Agent::DeleteInstallResourceOperation> remove =
        Get<Agent::DeleteInstallResourceOperation>("wow", Agent::kOpDeleteInstallResource);
    EXPECT_EQ(remove->GetTargetPath(), "/install/wow");
    // The first run sends without a Schedule call, the second sends nothing, and each of the two
    // scheduled ones sends once: four runs, three requests.
    RunOperation(remove.get());
    EXPECT_EQ(remove->GetState(), Agent::kOpStateDone);
    RunOperation(remove.get());
    remove->Schedule();
    RunOperation(remove.get());
    remove->Schedule();
    RunOperation(remove.get());
    // The extra parentheses keep the preprocessor from splitting the braced list into macro
    // arguments at its commas.
    EXPECT_EQ(Sent(), (Strings{"DELETE /install/wow", "DELETE /install/wow", "DELETE /install/wow"}));

    m_games->RemoveGame("wow");  // nothing to delete: the 404 ends it as well
    remove->Schedule();
    RunOperation(remove.get());
    // A second run after the 404 adds no request, so the missing game is not asked for again.
    RunOperation(remove.get());
    EXPECT_EQ(Sent(), Strings{"DELETE /install/wow"});
    EXPECT_EQ(remove->GetState(), Agent::kOpStateDone);
    EXPECT_TRUE(Events().empty());
}

TEST_F(OneRequestTest, AShortcutIsAskedForOncePerRequestWithItsTitleEscaped) {
    Scoped<Agent::CreateShortcutOperation> shortcut =
        Get<Agent::CreateShortcutOperation>("wow", Agent::kOpCreateShortcut);
    // The quotes in the title must reach the body as \" or the JSON would end the string early.
    // The raw string literal below shows the body exactly as sent.
    shortcut->SetTitle("My \"Game\"");
    shortcut->Schedule();
    RunOperation(shortcut.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /createshortcut {"uid": "wow", "title": "My \"Game\""})"});
    EXPECT_EQ(shortcut->GetState(), Agent::kOpStateDone);
    // Without another Schedule the operation stays Done, so the title is not posted twice.
    RunOperation(shortcut.get());
    EXPECT_TRUE(Sent().empty());
    shortcut->SetTitle("Again");
    shortcut->Schedule();
    RunOperation(shortcut.get());
    EXPECT_EQ(Sent(), Strings{R"(POST /createshortcut {"uid": "wow", "title": "Again"})"});
    EXPECT_TRUE(Events().empty());
}

}  // namespace
