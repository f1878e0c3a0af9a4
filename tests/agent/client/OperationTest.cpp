// Operations against the stand-in Agent: the create, form, poll and cancel
// cycle, attaching to a running job, retries, a create answered 404, Agent
// errors, the policy calls that steer an operation and the request texts.
#include <gtest/gtest.h>

#include "agent/Agent.h"
#include "agent/operations/OperationMessage.h"
#include "agent/operations/RequestText.h"
#include "tests/agent/client/StandinFixture.h"

namespace {

using Agent::Scoped;
using Strings = std::vector<std::string>;

// A job that may ask for a form and then reports "state" until 1004.
class JobOperation : public Agent::Operation {
public:
    // With create true the first run posts to GetPath(). With create false the operation starts by
    // reading an existing job, so SetResponseUri() has to be called before that run.
    JobOperation(const std::string& uid, bool create) : Operation(uid, create, false) {}

    Agent::AgentOpType GetType() const override { return Agent::kOpInstall; }
    const char* GetName() const override { return "Update"; }
    std::string GetPath() const override { return "/install"; }

    // The reply's URI is stored because the form, poll and cancel requests go to it. A 201 leads
    // to the form state with the interval left alone; another status starts polling every 500 ms.
    void HandleCreateResponse(int32_t status, const Agent::ParsedData& reply) override {
        TakeResponseUri(reply);
        m_state = status == 201 ? Agent::kOpStateForm : Agent::kOpStatePoll;
        if (m_state == Agent::kOpStatePoll)
            Rearm(500);
        m_changed = true;
    }
    // The reply to an attach is itself a job status, so it goes straight through
    // HandlePollResponse(). State and interval must be set before that call: on a reply of 1004,
    // the done state and the long interval set there would otherwise be overwritten, and a
    // finished job would be polled on.
    void HandleAttachResponse(int32_t status, const Agent::ParsedData& reply) override {
        m_state = Agent::kOpStatePoll;
        Rearm(500);
        HandlePollResponse(status, reply);
        m_changed = true;
    }
    void BuildFormRequest(Agent::AgentRequest& request) override {
        SetRequest(request, "POST", m_responseUri, Agent::WriteSingleLineObject({{"eula", true}}));
    }
    // A status other than 200 keeps the form state, so the next run posts the same form again.
    void HandleFormResponse(int32_t status, const Agent::ParsedData&) override {
        if (status == 200) {
            m_state = Agent::kOpStatePoll;
            Rearm(500);
        }
        m_changed = true;
    }
    // A reply from which no "state" can be read changes nothing, not even m_changed. 1004 ends the
    // job, and re-arming with GetPollInterval() takes the entry off its 500 ms beat. Other values
    // are just recorded, and polling goes on.
    void HandlePollResponse(int32_t, const Agent::ParsedData& reply) override {
        if (!Agent::GetJsonInt(reply.m_object, "state", &m_progress))
            return;
        if (m_progress == 1004) {
            MarkDone();
            Rearm(GetPollInterval());
        }
        m_changed = true;
    }
    void NotifyEvents(Agent::AgentEvents& events) override {
        events.OnOperationStatus(m_uid, GetType(), GetStatus());
    }

    // The last "state" the job reported; 0 until a reply carries one.
    int32_t m_progress = 0;
};

class OperationTest : public KvTest::StandinFixture {
protected:
    OperationTest() : m_handler(new PolicyHandler) {}
    // The entries go while the handler is still held and before the base fixture is torn down.
    ~OperationTest() override { m_handler->RemoveAll(); }

    // Registered as a resource does it: a new entry, due at once.
    Scoped<Agent::OperationMessage> Register(Agent::Operation* operation) {
        // The operation reaches its entry through this handler when it re-arms or reruns, and the
        // entry is filed under the operation's own key. An interval of 0xFFFFFFFF ms is about 49.7
        // days, so time alone does not bring the entry due in these tests unless something re-arms
        // it.
        operation->SetPolicyHandler(m_handler.get());
        Scoped<Agent::OperationMessage> message = new Agent::OperationMessage(operation);
        m_handler->Add(operation->GetPolicyKey(), new Policy(message.get(), 0xFFFFFFFFu));
        return message;
    }

    Scoped<Policy> Entry(Agent::Operation* operation) { return m_handler->Find(operation->GetPolicyKey()); }

    // Collects and restarts every entry, so that triggers show afresh.
    void Settle() {
        std::vector<Scoped<Policy>> due;
        m_handler->CollectDue(&due);
        for (auto& policy : due) m_handler->Restart(policy.get());
    }

    void Route(const std::string& method, const std::string& path, int status, const std::string& body) {
        m_agent->Route(method, path, [status, body](const KvTest::StandinRequest&) {
            return KvTest::StandinReply{status, body};
        });
    }

    // Declared ahead of m_handler, so the stepped clock is in place before the handler is built
    // and outlasts it.
    KvTest::ScopedPolicyClock m_clock;
    Scoped<PolicyHandler> m_handler;
};

// Six runs take one job through its life: create, form rejected, form accepted, poll 1001, poll
// 1004, and a last run after the end.
TEST_F(OperationTest, CreateFormPollAndDone) {
    KvTest::StandinGames::JobScript script;
    script.m_form = Agent::JsonValue::object();
    script.m_form["eula"]["url"] = "https://example.invalid/eula";
    script.m_formRejections = 1;
    script.m_polls = {{{"state", 1001}}, {{"state", 1004}}};
    m_games->AddJobKind("/install", "install", script);
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    EXPECT_EQ(message->GetPath(), "/install");

    Run(message.get());
    EXPECT_EQ(Seen(), Strings{R"(POST /install {"uid": "client"})"});
    EXPECT_EQ(job->GetState(), Agent::kOpStateForm);
    EXPECT_EQ(job->GetResponseUri(), "/jobs/1");
    // The message's path follows the operation: the create path until the first reply, the job's
    // own URI from then on.
    EXPECT_EQ(message->GetPath(), "/jobs/1");
    EXPECT_EQ(Events(), Strings{"OnOperationStatus client 1 1"});

    Run(message.get());  // rejected once: the form stays
    Run(message.get());
    EXPECT_EQ(Seen(), (Strings{R"(POST /jobs/1 {"eula": true})", R"(POST /jobs/1 {"eula": true})"}));
    EXPECT_EQ(job->GetState(), Agent::kOpStatePoll);
    EXPECT_EQ(Entry(job.get())->GetInterval(), 500000u);

    Run(message.get());
    Run(message.get());
    EXPECT_EQ(Seen(), (Strings{"GET /jobs/1", "GET /jobs/1"}));
    EXPECT_EQ(job->GetState(), Agent::kOpStateDone);
    // Back at 0xFFFFFFFF ms, here in microseconds, so the 500 ms polling has stopped.
    EXPECT_EQ(Entry(job.get())->GetInterval(), 4294967295000ull);
    Events();

    Run(message.get());  // done: nothing to send, nothing to tell
    EXPECT_TRUE(Seen().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(message->GetState(), Agent::kMessageDone);
}

TEST_F(OperationTest, AnAttachedOperationFirstReadsItsJob) {
    // The script asks for no form, rejects nothing and answers polls with 1001.
    std::string uri = m_games->StartJob("client", "install", {{}, 0, {{{"state", 1001}}}});
    Scoped<JobOperation> job = new JobOperation("client", false);
    job->SetResponseUri(uri);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{"GET " + uri});
    EXPECT_EQ(job->GetState(), Agent::kOpStatePoll);
    // One GET yields both the poll state and the progress, since the attach reply is read as a
    // poll reply.
    EXPECT_EQ(job->m_progress, 1001);
}

TEST_F(OperationTest, CancelDeletesTheJobAndReportsCancelled) {
    KvTest::StandinGames::JobScript script;
    script.m_polls = {{{"state", 1001}}};
    m_games->AddJobKind("/install", "install", script);
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    // The first run creates and the second polls. The bare Seen() and Events() then drop their
    // traces, so the checks below see the cancel alone.
    Run(message.get());
    Run(message.get());
    Seen();
    Events();
    // Cancel() sends nothing by itself; it sets the state, and the DELETE goes out with the next
    // run.
    EXPECT_TRUE(job->Cancel());
    EXPECT_EQ(job->GetState(), Agent::kOpStateCancel);
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{"DELETE /jobs/1"});
    EXPECT_EQ(job->GetState(), Agent::kOpStateDone);
    // The last number is GetStatus(): 2 for a cancelled operation, where a running one gives 1.
    EXPECT_EQ(Events(), Strings{"OnOperationStatus client 1 2"});
    EXPECT_TRUE(m_games->Jobs()[0].m_cancelled);

    // On a done operation both calls return false and the state stays done, but Cancel() still
    // marks it cancelled while Stop() does not.
    Scoped<JobOperation> done = new JobOperation("game", true);
    done->MarkDone();
    EXPECT_FALSE(done->Stop());
    EXPECT_FALSE(done->IsCancelled());
    EXPECT_FALSE(done->Cancel());
    EXPECT_TRUE(done->IsCancelled());
    EXPECT_EQ(done->GetState(), Agent::kOpStateDone);
}

TEST_F(OperationTest, OnlyTheFirstTwoBadRequestsInALifeAreRetried) {
    m_games->AddJobKind("/install", "install", {});
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    // Two faults and then a normal answer: 400, 400, success. That makes three requests within one
    // run and a single event, so the retries stay invisible to the caller.
    KvTest::StandinFault bad{400};
    bad.m_times = 2;
    m_agent->SetFault("POST", "/install", bad);
    Run(message.get());
    EXPECT_EQ(Seen().size(), 3u);
    EXPECT_EQ(job->GetState(), Agent::kOpStatePoll);
    EXPECT_TRUE(Events().size() == 1);

    // A day passes and the operation is set back to create, yet the allowance of two is not
    // renewed. The single 400 below is therefore final: one request, an error, and the done state.
    m_clock.AdvanceMs(24 * 3600 * 1000);  // long ago
    job->SetState(Agent::kOpStateCreate);
    bad.m_times = 1;
    m_agent->SetFault("POST", "/install", bad);
    Run(message.get());
    EXPECT_EQ(Seen(), Strings{R"(POST /install {"uid": "client"})"});
    EXPECT_EQ(Events(), Strings{"OnError __system__ 2300"});
    EXPECT_EQ(job->GetState(), Agent::kOpStateDone);
}

// Without a bound, a create that keeps being answered 404 would start over
// within the same run for as long as the thread lives.
TEST_F(OperationTest, ACreateAnswered404StartsOverOncePerRun) {
    // No job kind is registered, so "/install" answers 404. Each run sends the create and starts
    // over once, two requests in all. The message then ends, but the operation stays in the create
    // state, which is what lets a later run try again.
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    Run(message.get());
    EXPECT_EQ(Seen().size(), 2u);
    EXPECT_EQ(message->GetState(), Agent::kMessageDone);
    EXPECT_EQ(job->GetState(), Agent::kOpStateCreate);
    Run(message.get());  // the next due time tries again
    EXPECT_EQ(Seen().size(), 2u);
    m_games->AddJobKind("/install", "install", {});
    Run(message.get());
    EXPECT_EQ(Seen().size(), 1u);
    EXPECT_EQ(job->GetState(), Agent::kOpStatePoll);
}

// The HTTP status is 200 in each case, so the "error" in the body decides. 2600 and 2500 end the
// operation with an error event; 2099 and 2701 leave it polling with an ordinary status event. For
// 2600 the details come before the message, while the message of 2500 is left out.
TEST_F(OperationTest, AgentErrorsEndTheOperationWithOneErrorEvent) {
    struct Case {
        const char* body;
        Strings events;
        int32_t state;
    } cases[] = {
        {R"({"error": 2600, "error_message": "disk full", "error_details": {"path": "/x"}})",
         {"OnError client 2600 path=/x message=disk full"},
         Agent::kOpStateDone},
        {R"({"error": 2500, "error_message": "ignored"})", {"OnError client 2500"}, Agent::kOpStateDone},
        {R"({"error": 2099, "response_uri": "/jobs/9"})",
         {"OnOperationStatus client 1 1"},
         Agent::kOpStatePoll},
        {R"({"error": 2701})", {"OnOperationStatus client 1 1"}, Agent::kOpStatePoll},
    };
    for (const Case& c : cases) {
        Route("POST", "/install", 200, c.body);
        // Each turn registers under the same key, so its entry replaces that of the turn before.
        Scoped<JobOperation> job = new JobOperation("client", true);
        Scoped<Agent::OperationMessage> message = Register(job.get());
        Run(message.get());
        EXPECT_EQ(Events(), c.events) << c.body;
        EXPECT_EQ(job->GetState(), c.state) << c.body;
    }
}

TEST_F(OperationTest, TheAgentMissingEndsTheOperationAndStillNotifies) {
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    // Called directly, without a run, so no reply is involved in ending the operation.
    EXPECT_TRUE(message->HandleLaunchFailure());
    EXPECT_EQ(message->GetState(), Agent::kMessageDone);
    EXPECT_EQ(job->GetState(), Agent::kOpStateDone);
}

TEST_F(OperationTest, ScheduleRerunAndRestartIfDoneGoThroughThePolicy) {
    Scoped<JobOperation> job = new JobOperation("client", true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    EXPECT_EQ(job->GetPolicyKey().m_name, "client Update");
    Scoped<Policy> entry = Entry(job.get());
    // A new Policy starts out triggered. Without this the EXPECT_FALSE checks below would fail
    // before the operation had done anything.
    Settle();

    job->Rerun();  // state 0: nothing
    EXPECT_FALSE(entry->IsTriggered());
    job->RestartIfDone();
    EXPECT_FALSE(entry->IsTriggered());

    // Rerun() on a polling operation makes the entry due and keeps the state; on a done one it
    // also goes back to create, so the next run posts anew.
    job->SetState(Agent::kOpStatePoll);
    job->Rerun();
    EXPECT_TRUE(entry->IsTriggered());
    EXPECT_EQ(job->GetState(), Agent::kOpStatePoll);
    Settle();

    job->MarkDone();
    job->Rerun();
    EXPECT_TRUE(entry->IsTriggered());
    EXPECT_EQ(job->GetState(), Agent::kOpStateCreate);
    Settle();

    job->MarkDone();
    job->RestartIfDone();
    EXPECT_TRUE(entry->IsTriggered());
    EXPECT_EQ(job->GetState(), Agent::kOpStateCreate);
}

// JobOperation overrides the form request alone, so the requests checked here are the base class's
// own. A done operation leaves the request empty.
TEST_F(OperationTest, BaseRequestsByState) {
    Scoped<JobOperation> job = new JobOperation("client", true);
    job->SetResponseUri("/jobs/7");
    struct Case {
        int32_t state;
        const char* method;
        const char* path;
        const char* body;
    } cases[] = {
        {Agent::kOpStateCreate, "POST", "/install", R"({"uid": "client"})"},
        {Agent::kOpStateAttach, "GET", "/jobs/7", ""},
        {Agent::kOpStatePoll, "GET", "/jobs/7", ""},
        {Agent::kOpStateCancel, "DELETE", "/jobs/7", ""},
        {Agent::kOpStateDone, "", "", ""},
    };
    for (const Case& c : cases) {
        job->SetState(c.state);
        Agent::AgentRequest request;
        job->RequestBuilder(request);
        EXPECT_EQ(request.m_method, c.method) << c.state;
        EXPECT_EQ(request.m_path, c.path) << c.state;
        // The body pointer may be null, which std::string must not be given, hence the empty
        // literal.
        EXPECT_EQ(std::string(request.m_body ? request.m_body : "", request.m_bodyLength), c.body) << c.state;
    }
    job->SetState(Agent::kOpStateDone);
    EXPECT_EQ(job->ResponseDispatcher(200, KvTest::Parsed("{}")), Agent::kMessageDone);
}

TEST_F(OperationTest, LongAndQuotedTextsAreSentWholeAndEscaped) {
    m_games->AddJobKind("/install", "install", {});
    const std::string uid = "say \"hi\"\\" + std::string(3000, 'u');
    Scoped<JobOperation> job = new JobOperation(uid, true);
    Scoped<Agent::OperationMessage> message = Register(job.get());
    Run(message.get());
    ASSERT_EQ(m_games->Jobs().size(), 1u);
    EXPECT_EQ(m_games->Jobs()[0].m_uid, uid);
    // The uid has 9 + 3000 characters; two quotes and one backslash need an escape each, so the
    // body is 3009 + 3 + 11 = 3023 long.
    EXPECT_EQ(job->GetBody().size(), uid.size() + 3 + 11);  // {"uid": ""} and three escapes
    EXPECT_EQ(job->GetPolicyKey().m_name, uid + " Update");

    EXPECT_EQ(Agent::EncodePathSegment("Az09-._~"), "Az09-._~");
    // Encoding works byte by byte: the two UTF-8 bytes of the last letter become %C3%A9, and the
    // percent sign itself becomes %25.
    EXPECT_EQ(Agent::EncodePathSegment("a b/c%\xC3\xA9"), "a%20b%2Fc%25%C3%A9");
    // The line break is written as a backslash and an n, which keeps the object on one line.
    EXPECT_EQ(Agent::WriteSingleLineObject({{"uid", "x\ny"}, {"on", false}}),
              R"({"uid": "x\ny", "on": false})");
}

TEST_F(OperationTest, AnIgnoredOperationNeverSends) {
    Scoped<Agent::IgnoredOperation> ignored = new Agent::IgnoredOperation("client", Agent::kOpRepair);
    // GetType() reports kOpIgnored, not the kind passed in; that kind can be asked for through
    // StandsFor().
    EXPECT_EQ(ignored->GetType(), Agent::kOpIgnored);
    EXPECT_TRUE(ignored->StandsFor(Agent::kOpRepair));
    EXPECT_FALSE(ignored->StandsFor(Agent::kOpMove));
    Scoped<Agent::OperationMessage> message = Register(ignored.get());
    Run(message.get());
    EXPECT_TRUE(Seen().empty());
    EXPECT_TRUE(Events().empty());
}

}  // namespace
