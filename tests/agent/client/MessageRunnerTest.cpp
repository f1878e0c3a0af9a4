// The message runner against the stand-in Agent: which of the message's
// steps each reply reaches, the switch of transport after a failed send and
// the reconnect after a 401 (both bounded), an Agent that cannot be started
// and a request given up because the run is stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/manager/AgentEvents.h"
#include "agent/messages/MessageRunner.h"
#include "tests/agent/client/StandinFixture.h"

namespace {

using Agent::Scoped;
using Strings = std::vector<std::string>;

// Writes down each step the runner asks of it.
class ProbeMessage : public Agent::BaseMessage {
public:
    std::string GetPath() override { return "/probe"; }
    // The member count tells an empty reply from one with content. The step has to move m_state on
    // itself, because the runner goes by that state to choose what follows, here the delivery.
    void HandleResponse(int32_t status, const Agent::ParsedData& reply) override {
        m_calls.push_back("HandleResponse " + std::to_string(status) + " members " +
                          std::to_string(reply.m_object.size()));
        m_state = Agent::kMessageDeliver;
    }
    // The call is noted first and then passed to the base, which is what turns the Agent's error
    // into the event the tests look for.
    void HandleError(Agent::AgentEvents& events, const Agent::ParsedData& reply) override {
        m_calls.push_back("HandleError");
        BaseMessage::HandleError(events, reply);
    }
    int32_t GetDeliveryKind() override { return Agent::kDeliverGame; }
    void NotifyEvents(Agent::AgentEvents&) override { m_calls.push_back("NotifyEvents"); }
    void HandleNotFound() override {
        m_calls.push_back("HandleNotFound");
        m_state = Agent::kMessageFailed;
    }
    bool ShouldRetry() override {
        m_calls.push_back("ShouldRetry");
        // The count drops on every question, even below zero, so m_retries = 1 gives one yes and
        // then no. A test that wants retries must set it again before each run.
        return m_retries-- > 0;
    }
    bool HandleLaunchFailure() override {
        m_calls.push_back("HandleLaunchFailure");
        m_state = Agent::kMessageDone;
        // The returned value decides whether NotifyEvents still follows after the failed start;
        // the test of an Agent that cannot be started tries both values.
        return m_notifyAfterLaunchFailure;
    }

    Strings m_calls;
    int m_retries = 0;
    bool m_notifyAfterLaunchFailure = false;
};

class MessageRunnerTest : public KvTest::StandinFixture {
protected:
    // A file is put where the Agent's program belongs. With it present, an unreachable Agent is
    // reported as error 2; the test that removes the folder gets error 1.
    MessageRunnerTest() { std::ofstream(m_agent->AppPath()) << "agent"; }

    void Answer(int status, const std::string& body) {
        // The status and body are captured by value because the route is used after Answer has
        // returned.
        m_agent->Route("GET", "/probe", [status, body](const KvTest::StandinRequest&) {
            return KvTest::StandinReply{status, body};
        });
    }

    // The transports that carried the requests for the probe's path, a run
    // of one transport counted once: libcurl itself sends a request again
    // when a reused connection ends without a reply.
    Strings ProbeTransports() {
        Strings transports;
        for (const KvTest::StandinRequest& request : m_agent->Requests())
            if (request.m_path == "/probe" &&
                (transports.empty() || transports.back() != request.m_transport))
                transports.push_back(request.m_transport);
        return transports;
    }

    // Counts every request for the probe, repeats on one transport included, which ProbeTransports
    // folds together. It is only dependable where no connection is dropped.
    size_t ProbeRequests() {
        size_t count = 0;
        for (const KvTest::StandinRequest& request : m_agent->Requests()) count += request.m_path == "/probe";
        return count;
    }

    void UseTransport(int32_t mode) {
        // The server can only be switched over, not set, so the switch is made just when the mode
        // differs.
        if (m_server->GetTransportMode() != mode)
            m_server->ToggleTransport();
    }

    std::string UnreachableLine() { return "OnError agent 2 filename=" + m_agent->AppPath(); }

    Scoped<ProbeMessage> m_message = new ProbeMessage;
};

TEST_F(MessageRunnerTest, EachReplyReachesTheStepItCallsFor) {
    struct Case {
        int status;
        std::string body;
        Strings calls;
        Strings events;
    };
    // An error counts when it is a number from 2100 to 2700, both ends included: 2099 and 2701
    // pass as ordinary replies, and so does the text "2200". An empty body is read as no members,
    // while text that is not JSON reaches no step. A 404 goes to HandleNotFound whatever its body
    // says.
    const Case cases[] = {
        {200, R"({"error": 2100})", {"HandleError"}, {"OnError __system__ 2100"}},
        {201, R"({"error": 2700})", {"HandleError"}, {"OnError __system__ 2700"}},
        {201, R"({"error": 2099})", {"HandleResponse 201 members 1", "NotifyEvents"}, {}},
        {200, R"({"error": 2701})", {"HandleResponse 200 members 1", "NotifyEvents"}, {}},
        {200, R"({"error": "2200"})", {"HandleResponse 200 members 1", "NotifyEvents"}, {}},
        {200, "", {"HandleResponse 200 members 0", "NotifyEvents"}, {}},
        {200, "this is not JSON", {}, {}},
        {403, R"({"error": 2200})", {}, {}},
        {404, R"({"error": 2200})", {"HandleNotFound"}, {}},
        {500, "{}", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        Answer(c.status, c.body);
        // One message serves all the cases, so the notes of the previous one have to go first.
        m_message->m_calls.clear();
        Run(m_message.get());
        EXPECT_EQ(m_message->m_calls, c.calls);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(m_message->GetState(), Agent::kMessageDone);
    }
}

TEST_F(MessageRunnerTest, ABadRequestIsSentAgainWhileTheMessageAllowsItThenReported) {
    for (int status : {400, 405}) {
        SCOPED_TRACE(status);
        Answer(status, R"({"error": 2200})");
        m_agent->ClearRequests();
        m_message->m_calls.clear();
        // With one retry allowed, the first bad answer is followed by a second request and the
        // second by a refusal to retry: two questions, two requests. The event carries 2300, not
        // the 2200 of the body.
        m_message->m_retries = 1;
        Run(m_message.get());
        EXPECT_EQ(m_message->m_calls, (Strings{"ShouldRetry", "ShouldRetry"}));
        EXPECT_EQ(ProbeRequests(), 2u);
        EXPECT_EQ(Events(), Strings{"OnError __system__ 2300"});
    }
}

TEST_F(MessageRunnerTest, ASendThatFailsOverTheNamedPipeIsRepeatedOverHttp) {
    Answer(200, "{}");
    UseTransport(Agent::kTransportPipe);
    KvTest::StandinFault drop;
    drop.m_drop = true;
    // Only the first send is dropped, so the repeat over HTTP succeeds. The server then stays on
    // HTTP and does not return to the pipe.
    drop.m_times = 1;
    m_agent->SetFault("GET", "/probe", drop);
    Run(m_message.get());
    EXPECT_EQ(ProbeTransports(), (Strings{"pipe", "http"}));
    EXPECT_EQ(m_server->GetTransportMode(), Agent::kTransportHttp);
    EXPECT_EQ(m_message->m_calls, (Strings{"HandleResponse 200 members 0", "NotifyEvents"}));
    EXPECT_TRUE(Events().empty());
}

// Every transport failing, or every answer 401 after each reconnect, ends
// the run as an Agent that cannot be reached instead of repeating forever.
TEST_F(MessageRunnerTest, SendsThatKeepFailingOrAreRefusedEndAsAnUnreachableAgent) {
    Answer(200, "{}");
    KvTest::StandinFault drop;
    drop.m_drop = true;
    KvTest::StandinFault refuse;
    refuse.m_status = 401;
    struct Case {
        KvTest::StandinFault fault;
        Strings transports;
        size_t requests;  // 0: not counted, libcurl repeats dropped ones itself
    };
    // Dropped sends switch the transport each time and end after the fourth stretch. A 401 keeps
    // the transport, since the Agent did answer, and ends after three requests: the first and two
    // more.
    const Case cases[] = {
        {drop, {"http", "pipe", "http", "pipe"}, 0},
        {refuse, {"http"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transports.size());
        // The dropped case leaves the transport wherever its last switch put it, so each case
        // starts again from HTTP.
        UseTransport(Agent::kTransportHttp);
        m_agent->ClearRequests();
        m_agent->SetFault("GET", "/probe", c.fault);
        m_message->m_calls.clear();
        Run(m_message.get());
        EXPECT_EQ(ProbeTransports(), c.transports);
        if (c.requests) {
            EXPECT_EQ(ProbeRequests(), c.requests);
        }
        EXPECT_EQ(Events(), Strings{UnreachableLine()});
        EXPECT_EQ(m_message->m_calls, Strings{"HandleLaunchFailure"});
        EXPECT_EQ(m_message->GetState(), Agent::kMessageDone);
        m_agent->ClearFaults();
    }
}

TEST_F(MessageRunnerTest, A401IsSentAgainWithAFreshConnection) {
    Answer(200, "{}");
    KvTest::StandinFault refuse;
    refuse.m_status = 401;
    // Two refusals are the most a run survives: the third request is the last one allowed, as the
    // test above shows, and here it gets the reply.
    refuse.m_times = 2;
    m_agent->SetFault("GET", "/probe", refuse);
    Run(m_message.get());
    EXPECT_EQ(ProbeRequests(), 3u);
    EXPECT_EQ(m_message->m_calls, (Strings{"HandleResponse 200 members 0", "NotifyEvents"}));
    EXPECT_TRUE(Events().empty());
}

TEST_F(MessageRunnerTest, AnAgentThatCannotBeStartedIsReportedWithItsPath) {
    // Stopping the Agent alone would leave its program to be found. With the folder gone as well
    // there is nothing to start, which is the case wanted here.
    m_agent->Stop();
    std::filesystem::remove_all(m_folder.AgentFolder());
    const std::string path = m_folder / "Apps/Tovrisk/Agent/Agent.app";
    for (bool notify : {false, true}) {
        // Each round gets its own server object, so nothing the first failed start left in it can
        // influence the second.
        SCOPED_TRACE(notify);
        Scoped<Agent::AgentServer> server =
            new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", Agent::kTransportHttp);
        m_message->m_calls.clear();
        m_message->m_notifyAfterLaunchFailure = notify;
        m_message->Reset();
        KvTest::RunMessage(m_message.get(), server.get(), m_events);
        EXPECT_EQ(Events(), Strings{"OnError agent 1 filename=" + path});
        Strings calls{"HandleLaunchFailure"};
        if (notify)
            calls.push_back("NotifyEvents");
        EXPECT_EQ(m_message->m_calls, calls);
    }
}

TEST_F(MessageRunnerTest, ASetStopFlagEndsTheRunAtTheNextStep) {
    Answer(200, "{}");
    // The runner is given the address of the flag, so the flag must outlive it and can be changed
    // between runs.
    std::atomic<bool> stop{true};
    Agent::MessageRunner runner(m_server, m_events, &stop);
    m_message->Reset();
    runner.RunMessage(m_message.get());
    EXPECT_EQ(m_message->GetState(), Agent::kMessagePrepare);
    EXPECT_TRUE(ProbeTransports().empty());

    stop = false;
    // No Reset comes before this run: the message was left in its prepare state, and the same
    // runner carries it through once the flag is cleared.
    runner.RunMessage(m_message.get());
    EXPECT_EQ(m_message->GetState(), Agent::kMessageDone);
    // After the server is released a run does nothing, and the message remains where Reset put it.
    runner.ReleaseServer();
    m_message->Reset();
    runner.RunMessage(m_message.get());
    EXPECT_EQ(m_message->GetState(), Agent::kMessagePrepare);
}

// The run is stopped while the Agent holds its request: the request is given
// up, which says nothing about its transport, so the transport stays, the
// connection is not probed again, the message keeps its state and nobody
// hears of a failure.
TEST_F(MessageRunnerTest, ARequestGivenUpForTheStopLeavesTheTransportAsItWas) {
    Answer(200, "{}");
    KvTest::StandinFault hold;
    hold.m_noReply = true;
    m_agent->SetFault("GET", "/probe", hold);
    // The pipe comes last: the stand-in's pipe serves nothing else while it
    // holds a request.
    for (int32_t transport : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        SCOPED_TRACE(transport);
        UseTransport(transport);
        m_agent->ClearRequests();
        m_message->m_calls.clear();
        m_message->Reset();
        std::atomic<bool> stop{false};
        Agent::MessageRunner runner(m_server, m_events, &stop);
        std::thread run([&] { runner.RunMessage(m_message.get()); });
        while (ProbeRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The flag is set only once the Agent has the request, which the loop above waits for. Set
        // any earlier, it would stop the run before sending, which the previous test already
        // covers.
        stop = true;
        // The thread uses the runner and the flag by reference, so it must end before they leave
        // scope at the end of this round.
        run.join();
        EXPECT_EQ(m_server->GetTransportMode(), transport);
        // The filter accepts every request, so a connection check or a repeated send after the
        // stop would show up as an extra line.
        EXPECT_EQ(RequestLines([](const KvTest::StandinRequest&) { return true; }), Strings{"GET /probe"});
        EXPECT_EQ(m_message->GetState(), Agent::kMessageSend);
        EXPECT_TRUE(m_message->m_calls.empty());
        EXPECT_TRUE(Events().empty());
    }
}

}  // namespace
