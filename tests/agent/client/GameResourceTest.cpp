// Game resources: the operations they make and find, what a fresh game
// state changes, the game options and stopping operations.
#include <gtest/gtest.h>

#include "agent/Agent.h"
#include "agent/policies/PolicyHandler.h"
#include "tests/agent/client/ClientTestSupport.h"

namespace {

using Agent::PolicyKey;
using Agent::Scoped;

// Runs one resource, with the uid "client", on a real policy handler, with stepped time and
// KindOperation for its operations. Tests feed it server states through Update or options through
// OptionsTriggerInstall, then look at its operations and at whether their policy entries are
// triggered.
class GameResourceTest : public ::testing::Test {
protected:
    GameResourceTest() : m_maker(&KvTest::MakeKindOperation), m_handler(new PolicyHandler) {
        // Made in the body, after the members, so the replaced maker is in force when the resource
        // makes its first operation.
        m_resource = new Agent::GameResource("client", m_handler.get());
    }
    // The entries are removed while the resource, the maker and the clock still exist.
    ~GameResourceTest() override { m_handler->RemoveAll(); }

    // The entry of an operation, collected and restarted so that it is idle.
    Scoped<Policy> IdleEntry(Agent::AgentOpType type) {
        // GetOperation makes the operation if the resource has none yet, and with it the policy
        // entry that is looked up below.
        Scoped<Agent::Operation> operation = m_resource->GetOperation(type);
        std::vector<Scoped<Policy>> due;
        m_handler->CollectDue(&due);
        Scoped<Policy> policy = m_handler->Find(operation->GetPolicyKey());
        // Collecting takes whatever is due, not just the wanted entry, so all that were collected
        // are restarted.
        for (auto& entry : due) m_handler->Restart(entry.get());
        // Confirms the starting point: if the entry is triggered later, the step under test did
        // it.
        EXPECT_FALSE(policy->IsTriggered());
        return policy;
    }

    // The install entry is made idle on each call, so the answer belongs to these options alone.
    // The stored answers stay from call to call, which makes the order of calls within a test
    // matter.
    bool OptionsTriggerInstall(const char* options) {
        Scoped<Policy> install = IdleEntry(Agent::kOpInstall);
        Agent::JsonValue object;
        EXPECT_TRUE(Agent::ReadJson(options, strlen(options), &object)) << options;
        m_resource->SetGameOptions(object);
        return install->IsTriggered();
    }

    // Refers to the record in use at the moment. SetLocalRequestInfo puts another in its place, so
    // do not hold the reference across that call.
    Agent::LocalRequestInfo& Answers() { return *m_resource->GetData()->m_localRequestInfo; }

    // Turns a reply text into a fresh state and a list of job links, as read by the client's own
    // readers, and hands both to the resource. The result tells whether the resource found a
    // change.
    bool Update(const char* state) {
        Agent::ParsedData reply = KvTest::Parsed(state);
        Scoped<Agent::GameData> fresh = new Agent::GameData("_TEMPORARY_");
        // Marked present by hand, so the texts need to name only the fields a test is about.
        fresh->m_serverData->m_present = true;
        Agent::ReadServerData(reply.m_object, fresh->m_serverData.get());
        std::vector<Agent::OperationLink> links;
        // The answer is not used: a text without "operations" leaves the links empty, which suits
        // tests about other fields.
        Agent::ReadOperationList(reply.m_object, "operations", &links);
        return m_resource->Update(fresh.get(), links);
    }

    // Members are destroyed in reverse order, so the clock and the maker outlast the handler and
    // the resource that may use them.
    KvTest::ScopedPolicyClock m_clock;
    KvTest::ScopedOperationMaker m_maker;
    Scoped<PolicyHandler> m_handler;
    Scoped<Agent::GameResource> m_resource;
};

TEST_F(GameResourceTest, ANewResourceHasAVersionOperationDueAtOnceHourly) {
    auto operations = m_resource->GetOperations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0]->GetType(), Agent::kOpVersion);
    // The key of an entry is the uid, a space and the operation's name.
    Scoped<Policy> entry = m_handler->Find(PolicyKey("client Version"));
    ASSERT_TRUE(entry);
    // The operation gives its interval in milliseconds and the entry keeps microseconds. The
    // product, 3600000000, does not fit a signed 32-bit int, hence the ull.
    EXPECT_EQ(entry->GetInterval(), 3600000ull * 1000);
    std::vector<Scoped<Policy>> due;
    // The clock has not been stepped, so an entry collected here was due from the start.
    m_handler->CollectDue(&due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].get(), entry.get());
    EXPECT_EQ(m_resource->GetLink(), "/game/client");
    EXPECT_EQ(m_resource->GetGameData().m_name, "game data client");
}

// The space becomes %20, the slash %2F and the question mark %3F. Left as it is, the slash would
// split the uid into two segments and the question mark would end the path.
TEST_F(GameResourceTest, TheLinkEncodesTheUidAsOnePathSegment) {
    Scoped<Agent::GameResource> odd = new Agent::GameResource("a b/c?d", m_handler.get());
    EXPECT_EQ(odd->GetLink(), "/game/a%20b%2Fc%3Fd");
    // SetLink answers whether the link changed, so setting the current one gives false.
    EXPECT_FALSE(odd->SetLink("/game/a%20b%2Fc%3Fd"));
    EXPECT_TRUE(odd->SetLink("/elsewhere"));
    EXPECT_EQ(odd->GetLink(), "/elsewhere");
}

// The names "update" and "install" both lead to the install operation. The second job therefore
// moves the same operation from "/jobs/a" to "/jobs/b" instead of making another.
TEST_F(GameResourceTest, ListedJobsAreAttachedAndFollowTheirUris) {
    EXPECT_TRUE(Update(R"({"operations": [{"update": "/jobs/a"}]})"));
    Scoped<Agent::Operation> install = m_resource->FindOperationLocked(Agent::kOpInstall);
    ASSERT_TRUE(install);
    EXPECT_EQ(install->GetState(), Agent::kOpStateAttach);
    EXPECT_EQ(install->GetResponseUri(), "/jobs/a");
    // The same link again is no change, so the update reports false.
    EXPECT_FALSE(Update(R"({"operations": [{"update": "/jobs/a"}]})"));
    EXPECT_TRUE(Update(R"({"operations": [{"install": "/jobs/b"}]})"));
    EXPECT_EQ(m_resource->FindOperation(Agent::kOpInstall, false).get(), install.get());
    EXPECT_EQ(install->GetResponseUri(), "/jobs/b");
    EXPECT_EQ(install->GetState(), Agent::kOpStateAttach);
    // The version operation every new resource here starts with, and the one install operation.
    EXPECT_EQ(m_resource->GetOperations().size(), 2u);
}

TEST_F(GameResourceTest, UnknownAndUndrivenNamesGiveOneIgnoredOperationEach) {
    // Names are matched by letter case: "Install" is unknown although "install" is a job name.
    EXPECT_EQ(Agent::OperationTypeFromName("Install"), Agent::kOpIgnored);
    EXPECT_EQ(Agent::OperationTypeFromName("delinstallres"), Agent::kOpDeleteInstallResource);
    EXPECT_EQ(Agent::OperationTypeFromName("createshortcut"), Agent::kOpCreateShortcut);
    const char* state = R"({"operations": [{"Install": "/jobs/1"}, {"repair": "/jobs/2"}]})";
    EXPECT_TRUE(Update(state));
    // Sending the same state again must find the ignored operations by their links and add none.
    for (int pass = 0; pass < 3; ++pass) Update(state);
    auto operations = m_resource->GetOperations();
    ASSERT_EQ(operations.size(), 3u);  // version, the unknown name, repair
    EXPECT_EQ(operations[1]->GetType(), Agent::kOpIgnored);
    EXPECT_EQ(operations[1]->GetState(), Agent::kOpStateDone);
    EXPECT_EQ(operations[1]->GetResponseUri(), "/jobs/1");
    EXPECT_EQ(operations[2]->GetResponseUri(), "/jobs/2");
    // The name "repair" is known, but the maker returns null for its kind, so the resource falls
    // back to an ignored operation.
    EXPECT_STREQ(operations[2]->GetName(), "Ignored");
    EXPECT_TRUE(operations[2]->IsStopExempt());
}

// The sentinel tells an untouched list from a cleared one. Where "operations" is absent or no
// array, it survives and the count is 1; an array clears the list first. An empty array is a good
// answer, but one whose entries are all unusable is not: [{"install": 5}] gives false and 0.
TEST_F(GameResourceTest, OperationListTable) {
    struct Case {
        const char* reply;
        bool answer;
        size_t entries;  // the list starts with one sentinel entry
    } cases[] = {
        {R"({})", false, 1},
        {R"({"operations": {"install": "/a"}})", false, 1},
        {R"({"operations": []})", true, 0},
        {R"({"operations": [{"install": 5}]})", false, 0},
        {R"({"operations": [{"install": 5}, {"version": "/v"}, "text"]})", true, 1},
        {R"({"operations": [{"install": "/a", "more": 1}, {"backfill": "/b"}]})", true, 2},
    };
    for (const Case& c : cases) {
        std::vector<Agent::OperationLink> list(1);
        EXPECT_EQ(Agent::ReadOperationList(KvTest::Parsed(c.reply).m_object, "operations", &list), c.answer)
            << c.reply;
        EXPECT_EQ(list.size(), c.entries) << c.reply;
    }
}

// The first state is a change but has no earlier one to compare with. Only the later step from
// false to true counts as becoming playable.
TEST_F(GameResourceTest, BecomingPlayableNeedsAnEarlierReadState) {
    EXPECT_TRUE(Update(R"({"playable": true})"));
    EXPECT_FALSE(m_resource->BecamePlayable());  // nothing had been read before
    EXPECT_FALSE(Update(R"({"playable": true})"));
    EXPECT_TRUE(Update(R"({"playable": false})"));
    EXPECT_TRUE(Update(R"({"playable": true})"));
    EXPECT_TRUE(m_resource->BecamePlayable());
}

// Options that are already in force do not trigger the install, so the same line can give true and
// then false. The checks build on each other and cannot be reordered freely.
TEST_F(GameResourceTest, GameOptionsAndWhetherTheyRerunTheInstall) {
    EXPECT_FALSE(OptionsTriggerInstall(R"({"expansionLevel": 2})"));
    EXPECT_EQ(Answers().m_expansionLevel, 2);
    EXPECT_TRUE(OptionsTriggerInstall(R"({"eula": true})"));
    EXPECT_TRUE(Answers().m_eulaAccepted);
    EXPECT_FALSE(OptionsTriggerInstall(R"({"eula": true})"));
    EXPECT_FALSE(OptionsTriggerInstall(R"({})"));
    // Any boolean here triggers the install, even false, while the number 1 on the next line does
    // not.
    EXPECT_TRUE(OptionsTriggerInstall(R"({"force_interrupt": false})"));
    EXPECT_FALSE(OptionsTriggerInstall(R"({"force_interrupt": 1})"));
    // The eula value has the wrong type, yet the directory beside it is still taken and triggers
    // the install.
    EXPECT_TRUE(OptionsTriggerInstall(R"({"game_dir": "/games/x", "eula": 7})"));
    EXPECT_EQ(Answers().m_gameDir, "/games/x");

    // With both given, the path wins over the directory.
    EXPECT_TRUE(OptionsTriggerInstall(R"({"tome_path": "p", "tome_dir": "d"})"));
    EXPECT_EQ(Answers().m_tomeKind, Agent::kTomePath);
    EXPECT_EQ(Answers().m_tomeValue, "p");
    EXPECT_TRUE(OptionsTriggerInstall(R"({"tome_dir": "p"})"));  // the same text, another kind
    EXPECT_EQ(Answers().m_tomeKind, Agent::kTomeDir);
    EXPECT_TRUE(OptionsTriggerInstall(R"({"tome_torrent": "t"})"));
    EXPECT_EQ(Answers().m_tomeKind, Agent::kTomeTorrent);

    EXPECT_TRUE(OptionsTriggerInstall(R"({"add_language": "deDE"})"));
    EXPECT_FALSE(OptionsTriggerInstall(R"({"add_language": "deDE"})"));
    // Removing a language that is not in the list changes nothing and so triggers nothing.
    EXPECT_FALSE(OptionsTriggerInstall(R"({"remove_language": "frFR"})"));
    EXPECT_TRUE(OptionsTriggerInstall(R"({"remove_language": "deDE"})"));
    EXPECT_TRUE(Answers().m_furtherLanguages.empty());
    EXPECT_TRUE(OptionsTriggerInstall(
        R"({"primary_language": "enUS", "selected_locale": "enGB", "selected_locale_audio": "frFR", "shortcut": "s", "finalized": true})"));
    EXPECT_EQ(Answers().m_primaryLanguage, "enUS");
    EXPECT_EQ(Answers().m_selectedLocale, "enGB");
    EXPECT_EQ(Answers().m_selectedLocaleAudio, "frFR");
    EXPECT_EQ(Answers().m_shortcut, "s");
    EXPECT_TRUE(Answers().m_finalized);
}

TEST_F(GameResourceTest, LocalAnswersReplaceTheRecordAndRerunTheInstall) {
    Scoped<Policy> install = IdleEntry(Agent::kOpInstall);
    Scoped<Agent::LocalRequestInfo> info = new Agent::LocalRequestInfo;
    m_resource->SetLocalRequestInfo(info);
    // The resource keeps the very object it was given, not a copy.
    EXPECT_EQ(m_resource->GetData()->m_localRequestInfo.get(), info.get());
    EXPECT_TRUE(install->IsTriggered());
}

TEST_F(GameResourceTest, PresenceSchedulesTheVersionCheckOnceTheUpdateMethodIsKnown) {
    Scoped<Policy> version = IdleEntry(Agent::kOpVersion);
    m_resource->SetPresent(true);  // update method still 2
    EXPECT_FALSE(version->IsTriggered());
    // Back to absent, so that the next call is a real change of presence.
    m_resource->SetPresent(false);
    m_resource->GetData()->m_serverData->m_updateMethod = 1;
    Scoped<Agent::Operation> operation = m_resource->FindOperation(Agent::kOpVersion, true);
    operation->SetState(Agent::kOpStateDone);
    m_resource->SetPresent(true);
    EXPECT_TRUE(version->IsTriggered());
    // Clears the trigger, so the check after the repeated call can tell whether it set a new one.
    m_handler->Restart(version.get());
    m_resource->SetPresent(true);  // no change, no schedule
    EXPECT_FALSE(version->IsTriggered());
}

TEST_F(GameResourceTest, StoppingConflictingAndAllOperations) {
    Scoped<Agent::Operation> backfill = m_resource->GetOperation(Agent::kOpBackfill);
    Scoped<Agent::Operation> install = m_resource->GetOperation(Agent::kOpInstall);
    Scoped<Agent::Operation> version = m_resource->GetOperation(Agent::kOpVersion);
    // Starting a backfill does not stop the backfill itself.
    m_resource->StopConflictingOperations(Agent::kOpBackfill);
    EXPECT_EQ(backfill->GetState(), Agent::kOpStateCreate);
    // A game session stops the backfill but leaves the install alone, so the two kinds must be
    // checked apart.
    m_resource->StopConflictingOperations(Agent::kOpGameSession);
    EXPECT_EQ(backfill->GetState(), Agent::kOpStateCancel);
    EXPECT_EQ(install->GetState(), Agent::kOpStateCreate);
    m_resource->StopOperations();
    EXPECT_EQ(install->GetState(), Agent::kOpStateCancel);
    // The version operation is stop exempt, so stopping all operations cancels the install and
    // passes over this one.
    EXPECT_EQ(version->GetState(), Agent::kOpStateCreate);
}

// The built-in table: each kind's class with its type, name, path, stop
// exemption and first state; kinds this client does not drive are ignored,
// one operation per kind.
TEST(GameResourceBuiltInTest, EachKindGetsItsClass) {
    // No maker is replaced in this test, so the operations come from the client's built-in one.
    Scoped<PolicyHandler> handler = new PolicyHandler;
    Scoped<Agent::GameResource> resource = new Agent::GameResource("game", handler.get());
    // The kind is what is asked for and the type is what comes back; they differ for repair and
    // move. Without the create flag the first state is attach, except for Register, which starts
    // in create all the same, and for the ignored kinds, which are done at once.
    struct Case {
        Agent::AgentOpType kind;
        bool create;
        Agent::AgentOpType type;
        const char* name;
        const char* path;
        bool stopExempt;
        int32_t state;
    } cases[] = {
        {Agent::kOpInstall, false, Agent::kOpInstall, "Update", "/install", false, Agent::kOpStateAttach},
        {Agent::kOpVersion, true, Agent::kOpVersion, "Version", "/version", true, Agent::kOpStateCreate},
        {Agent::kOpGameSession, true, Agent::kOpGameSession, "Execute", "/gamesession", true,
         Agent::kOpStateCreate},
        {Agent::kOpUninstall, false, Agent::kOpUninstall, "Uninstall", "/game", true, Agent::kOpStateAttach},
        {Agent::kOpDeleteInstallResource, true, Agent::kOpDeleteInstallResource, "delinstallres", "/install",
         true, Agent::kOpStateCreate},
        {Agent::kOpBackfill, true, Agent::kOpBackfill, "backfill", "/backfill", true, Agent::kOpStateCreate},
        {Agent::kOpRegister, false, Agent::kOpRegister, "Register", "/register", false,
         Agent::kOpStateCreate},
        {Agent::kOpCreateShortcut, true, Agent::kOpCreateShortcut, "CreateShortcut", "/createshortcut", true,
         Agent::kOpStateCreate},
        {Agent::kOpRepair, false, Agent::kOpIgnored, "Ignored", "", true, Agent::kOpStateDone},
        {Agent::kOpMove, false, Agent::kOpIgnored, "Ignored", "", true, Agent::kOpStateDone},
    };
    for (const Case& c : cases) {
        Scoped<Agent::Operation> made = resource->GetOrCreateOperation(c.kind, c.create);
        // Asking again must return the same object. This holds for the ignored kinds too, so
        // repair and move each keep an operation of their own.
        EXPECT_EQ(resource->GetOrCreateOperation(c.kind, c.create).get(), made.get()) << c.name;
        EXPECT_EQ(made->GetType(), c.type) << c.name;
        EXPECT_STREQ(made->GetName(), c.name);
        EXPECT_EQ(made->GetPath(), c.path) << c.name;
        EXPECT_EQ(made->IsStopExempt(), c.stopExempt) << c.name;
        EXPECT_EQ(made->GetState(), c.state) << c.name;
    }
    // Ten rows give ten operations and not eleven, because the version row finds the one the
    // resource made for itself.
    EXPECT_EQ(resource->GetOperations().size(), 10u);  // with the version operation made first
    handler->RemoveAll();
}

}  // namespace
