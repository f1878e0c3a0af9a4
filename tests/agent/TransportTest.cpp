// Requests over HTTP and the named pipe against the stand-in Agent: framing,
// headers, statuses, failures, switching transports, and what the log shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "agent/Agent.h"
#include "agent/transport/AgentRequest.h"
#include "agent/transport/AgentServer.h"
#include "agent/transport/ClientDispatcher.h"
#include "testbed/agent/StandinAgent.h"
#include "tests/agent/AgentTestFolder.h"
#include "tests/support/AsUser.h"

namespace {

using KvTest::StandinAgent;
using KvTest::StandinReply;
using KvTest::StandinRequest;

class TransportTest : public ::testing::Test {
protected:
    TransportTest() {
        m_folder.PointAtAgentFolder();
        StandinAgent::Options options;
        options.m_folder = m_folder.AgentFolder();
        m_agent = std::make_unique<StandinAgent>(options);
        m_agent->Route("POST", "/echo", [](const StandinRequest& r) {
            return StandinReply{200, "{\"got\":\"" + r.m_body + "\"}"};
        });
        m_agent->Route("GET", "/echo", [](const StandinRequest&) {
            return StandinReply{200, "{\"got\":\"nothing\"}"};
        });
        m_agent->Start();
        m_server = new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", Agent::kTransportHttp);
    }

    // A request addressed by the server, with the given transport.
    Agent::AgentRequest Request(const char* method, const char* path, int32_t mode) {
        Agent::AgentRequest request;
        request.m_method = method;
        request.m_path = path;
        m_server->FillRequest(request);
        // Set after FillRequest, so that the test's choice holds whatever the server filled in. An
        // invalid mode can be passed through in the same way.
        request.m_transportMode = mode;
        return request;
    }

    // The requests of a path the Agent has seen (a connection's status probe is left out).
    std::vector<StandinRequest> SeenAt(const std::string& path) {
        std::vector<StandinRequest> seen;
        for (const StandinRequest& request : m_agent->Requests())
            if (request.m_path == path)
                seen.push_back(request);
        return seen;
    }

    StandinRequest LastSeen() {
        auto seen = m_agent->Requests();
        EXPECT_FALSE(seen.empty());
        // The expectation does not end the test, so an empty record yields a blank request instead
        // of a read from an empty vector.
        return seen.empty() ? StandinRequest{} : seen.back();
    }

    KvTest::AgentTestFolder m_folder;
    std::unique_ptr<StandinAgent> m_agent;
    Agent::Scoped<Agent::AgentServer> m_server;
};

TEST_F(TransportTest, BothTransportsCarryTheSameExchange) {
    const std::string body = "hello";
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        // Cleared before the request is built, so the connection probe of the first round is still
        // recorded. LastSeen looks at the end of the record and is not affected by it.
        m_agent->ClearRequests();
        Agent::AgentRequest request = Request("POST", "/echo", mode);
        // The request holds a pointer and a length, so `body` must outlive the sending.
        request.m_body = body.data();
        request.m_bodyLength = static_cast<uint32_t>(body.size());
        Agent::AgentResponse response;
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered) << mode;
        EXPECT_EQ(response.m_status, 200);
        EXPECT_EQ(response.m_body, "{\"got\":\"hello\"}");  // the pipe reply's NUL is dropped
        StandinRequest seen = LastSeen();
        EXPECT_EQ(seen.m_transport, mode == Agent::kTransportHttp ? "http" : "pipe");
        EXPECT_EQ(seen.m_body, "hello");
        EXPECT_EQ(seen.m_headers["Authorization"], m_agent->GetOptions().m_token);
        EXPECT_EQ(seen.m_headers["pid"], std::to_string(getpid()));
        if (mode == Agent::kTransportHttp) {
            EXPECT_EQ(seen.m_headers["Content-Type"], "text/plain");
        }
    }
    Agent::AgentRequest get = Request("GET", "/echo", Agent::kTransportHttp);
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(get, response), Agent::kSendDelivered);
    // "Content-Type" goes out with a body and is left off this GET, which has none.
    EXPECT_EQ(LastSeen().m_headers.count("Content-Type"), 0u);
    // Method and path each end in a NUL, and each header is a line of its own. The literal needs
    // its explicit length, as it would otherwise stop at the first NUL: 4 bytes for "GET" with its
    // NUL, 6 for the path and 14 for "Authorization:" make 24. The block closes with a newline and
    // two NULs.
    EXPECT_EQ(Agent::FramePipeRequest(get),
              std::string("GET\0/echo\0Authorization:", 24) + m_agent->GetOptions().m_token +
                  "\npid:" + std::to_string(getpid()) + std::string("\n\0\0", 3));
}

TEST_F(TransportTest, ErrorStatusesAreRepliesNotFailures) {
    KvTest::StandinFault unauthorized;
    unauthorized.m_status = 401;
    m_agent->SetFault("GET", "/echo", unauthorized);
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        Agent::AgentRequest request = Request("GET", "/echo", mode);
        Agent::AgentResponse response;
        // Delivered means that a reply arrived, whatever its status, so callers have to look at
        // `m_status` separately.
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
        EXPECT_EQ(response.m_status, 401);
        Agent::AgentRequest missing = Request("GET", "/nowhere", mode);
        response.Clear();
        EXPECT_EQ(Agent::SendRequest(missing, response), Agent::kSendDelivered);
        EXPECT_EQ(response.m_status, 404);
    }
    // A wrong token is refused by the Agent as 401.
    Agent::AgentRequest request = Request("GET", "/agent", Agent::kTransportHttp);
    request.m_method = "DELETE";
    // Replaces the token that FillRequest had put in, leaving the rest of the request valid, so
    // the 401 is down to the token.
    request.SetHeader("Authorization", "wrong");
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(response.m_status, 401);
}

TEST_F(TransportTest, TheAgentChecksThePidAndItsRepliesMayNotParse) {
    Agent::AgentRequest request = Request("GET", "/echo", Agent::kTransportPipe);
    // The token is still right, but the pid is not that of this process, and the Agent refuses the
    // request on that ground.
    request.SetHeader("pid", "1");
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(response.m_status, 401);

    Agent::ParsedData parsed;
    KvTest::StandinFault fault;
    // One round answers with text that is not JSON, the other with JSON of the wrong type. The
    // transport reports success with status 200 in both, and the fault shows only when ParseReply
    // reads the body.
    for (bool notJson : {true, false}) {
        fault.m_notJson = notJson;
        fault.m_wrongType = !notJson;
        m_agent->SetFault("GET", "/echo", fault);
        request = Request("GET", "/echo", Agent::kTransportHttp);
        response.Clear();
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
        EXPECT_EQ(response.m_status, 200);
        EXPECT_FALSE(Agent::ParseReply(m_server.get(), response, &parsed)) << response.m_body;
    }
}

TEST_F(TransportTest, FailuresFallBackByMode) {
    Agent::AgentResponse response;
    // 5 is not a transport mode, and it is refused before anything is sent. The record may hold
    // the connection's own probe of "/agent" but nothing else.
    Agent::AgentRequest request = Request("GET", "/echo", 5);
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendBadMode);
    EXPECT_TRUE(m_agent->Requests().size() == 0 || LastSeen().m_path == "/agent");

    // Nothing on the HTTP port: three performs, one log record, then the pipe.
    request = Request("GET", "/echo", Agent::kTransportHttp);
    request.m_port = static_cast<uint16_t>(KvTest::UnusedLoopbackPort());
    // Taken after the request was built, so the log of the connection is cut away below and only
    // this sending is examined.
    std::string before = m_folder.ClientLog();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
    std::string log = m_folder.ClientLog().substr(before.size());
    // Equal first and last positions mean that the record appears once in spite of the three
    // attempts. They would also be equal if it were missing, so the next line checks that it is
    // there.
    EXPECT_EQ(log.find("CURL RESULT: 7 HTTP RESULT: 0"), log.rfind("CURL RESULT: 7 HTTP RESULT: 0"));
    EXPECT_NE(log.find("CURL RESULT: 7"), std::string::npos);
    // The same request with its dead port now goes on to the pipe, which does not depend on the
    // port.
    request.m_transportMode = Agent::kTransportHttpThenPipe;
    response.Clear();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(LastSeen().m_transport, "pipe");

    // A pipe reply too short for its status fails the pipe; HTTP then answers.
    KvTest::StandinFault drop;
    drop.m_drop = true;
    // The fault is used up by one request, so it has to be set again before the second sending.
    // There the pipe attempt consumes it, and the HTTP attempt gets a normal reply.
    drop.m_times = 1;
    m_agent->SetFault("GET", "/echo", drop);
    request = Request("GET", "/echo", Agent::kTransportPipe);
    response.Clear();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
    m_agent->SetFault("GET", "/echo", drop);
    request.m_transportMode = Agent::kTransportPipeThenHttp;
    response.Clear();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(LastSeen().m_transport, "http");
    EXPECT_EQ(response.m_body, "{\"got\":\"nothing\"}");
}

TEST_F(TransportTest, DroppedHttpConnectionIsRetriedWithAClearedBody) {
    KvTest::StandinFault drop;
    drop.m_drop = true;
    // Two of the three attempts are dropped and the third gets through. The body must hold one
    // reply and nothing left from the broken attempts.
    drop.m_times = 2;
    m_agent->SetFault("GET", "/echo", drop);
    Agent::AgentRequest request = Request("GET", "/echo", Agent::kTransportHttp);
    m_agent->ClearRequests();
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(response.m_body, "{\"got\":\"nothing\"}");
    // The record was cleared after the connection probe, so the count is just the three attempts.
    EXPECT_EQ(m_agent->Requests().size(), 3u);

    // Three drops use up all the attempts, and with no second transport in this mode the sending
    // fails.
    drop.m_times = 3;
    m_agent->SetFault("GET", "/echo", drop);
    response.Clear();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
}

// A request that changes something at the Agent and got no reply, because
// the Agent held it past the request's bound or the reply broke off, may
// have been carried out: it is not sent again, neither by the HTTP transport
// nor over the other transport of its mode. An unanswered one holds nobody.
TEST_F(TransportTest, APostWithoutAReplyEndsAndIsNotSentAgain) {
    KvTest::StandinFault drop;
    drop.m_drop = true;
    KvTest::StandinFault hold;
    hold.m_noReply = true;
    const std::string body = "launch";
    // Held last: the pipe stand-in serves one request at a time and stays held.
    for (const KvTest::StandinFault& fault : {drop, hold}) {
        m_agent->SetFault("POST", "/echo", fault);
        for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportHttpThenPipe, Agent::kTransportPipe,
                             Agent::kTransportPipeThenHttp}) {
            SCOPED_TRACE(std::to_string(mode) + (fault.m_noReply ? " held" : " dropped"));
            m_agent->ClearRequests();
            Agent::AgentRequest request = Request("POST", "/echo", mode);
            request.m_body = body.data();
            request.m_bodyLength = static_cast<uint32_t>(body.size());
            // A short bound, since the held requests end by running into it.
            request.m_timeoutMs = 300;
            Agent::AgentResponse response;
            EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
            // This flag is what stops both the retry and the change of transport. It tells the
            // caller that the Agent may already have acted on the request.
            EXPECT_TRUE(response.m_mayHaveArrived);
            std::vector<StandinRequest> seen = SeenAt("/echo");
            const bool pipeFirst = mode == Agent::kTransportPipe || mode == Agent::kTransportPipeThenHttp;
            // Behind a held pipe request the pipe reads nothing more.
            const size_t expected = fault.m_noReply && mode == Agent::kTransportPipeThenHttp ? 0u : 1u;
            ASSERT_EQ(seen.size(), expected);
            if (expected) {
                EXPECT_EQ(seen[0].m_transport, pipeFirst ? "pipe" : "http");
            }
        }
    }
}

// A request that went nowhere (nothing listens) cannot have been carried
// out: it is tried again, then over the pipe. So is a GET, which changes nothing.
TEST_F(TransportTest, ARequestThatChangesNothingOrWentNowhereIsSentAgain) {
    const std::string body = "register";
    Agent::AgentRequest request = Request("POST", "/echo", Agent::kTransportHttpThenPipe);
    request.m_body = body.data();
    request.m_bodyLength = static_cast<uint32_t>(body.size());
    // Nothing listens on this port, so the connection is refused before any byte of the POST
    // leaves. That is why this POST may go on to the pipe where a dropped one may not.
    request.m_port = static_cast<uint16_t>(KvTest::UnusedLoopbackPort());
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    EXPECT_EQ(LastSeen().m_transport, "pipe");

    KvTest::StandinFault drop;
    drop.m_drop = true;
    m_agent->SetFault("GET", "/echo", drop);
    m_agent->ClearRequests();
    request = Request("GET", "/echo", Agent::kTransportHttpThenPipe);
    response.Clear();
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
    // A GET may be repeated even after it has arrived, so the drop, which this time stays in
    // force, is met on each attempt: 3 over HTTP and 1 over the pipe.
    EXPECT_EQ(SeenAt("/echo").size(), 4u);  // three performs, then the pipe
}

// A caller that stops ends its request at once, whatever its bound.
TEST_F(TransportTest, AStoppingCallerEndsItsRequest) {
    KvTest::StandinFault hold;
    hold.m_noReply = true;
    m_agent->SetFault("GET", "/echo", hold);
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        SCOPED_TRACE(mode);
        m_agent->ClearRequests();
        std::atomic<bool> stop{false};
        Agent::AgentRequest request = Request("GET", "/echo", mode);
        // An hour, so that the bound cannot be what ends the request.
        request.m_timeoutMs = 3600000;
        request.m_stop = &stop;
        // Waits until the Agent has recorded the request before raising the flag, so the stop
        // meets a sending that is already waiting for its reply and not one that has yet to start.
        std::thread stopper([&] {
            while (SeenAt("/echo").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop = true;
        });
        Agent::AgentResponse response;
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
        // Joined before the flag goes out of scope, as the thread writes to it.
        stopper.join();
        // A stopped GET is not repeated, although an unanswered GET otherwise would be.
        EXPECT_EQ(SeenAt("/echo").size(), 1u);
    }
}

// The shutdown request at the end has a short bound of its own.
TEST_F(TransportTest, AnUnansweredShutdownDoesNotHoldTheEnd) {
    KvTest::StandinFault hold;
    hold.m_noReply = true;
    m_agent->SetFault("DELETE", "/agent", hold);
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        SCOPED_TRACE(mode);
        Agent::Scoped<Agent::AgentServer> server =
            new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", mode);
        // Connecting first makes the server willing to send a shutdown at all, and clearing
        // afterwards keeps its status probe out of the count.
        server->Connect();
        m_agent->ClearRequests();
        // The fault holds the reply forever, so it is the shutdown's own time limit that lets this
        // call return. One DELETE is seen, so it is not repeated either.
        server->Shutdown();
        ASSERT_EQ(m_agent->Requests().size(), 1u);
        EXPECT_EQ(LastSeen().m_method, "DELETE");
    }
}

TEST_F(TransportTest, LongHeadersAreCutOnlyOverHttp) {
    std::string longValue(1100, 'v');
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        Agent::AgentRequest request = Request("GET", "/echo", mode);
        request.SetHeader("X-Long", longValue);
        Agent::AgentResponse response;
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
        size_t sent = LastSeen().m_headers["X-Long"].size();
        // Over HTTP the limit of 1023 characters covers the whole header line. "X-Long: " takes 8
        // of them, which leaves 1015 of the 1100 for the value. The pipe carries the value in
        // full.
        EXPECT_EQ(sent, mode == Agent::kTransportHttp ? 1023u - strlen("X-Long: ") : longValue.size());
    }
}

TEST_F(TransportTest, PipeGoesOnlyToAPrivateSocket) {
    Agent::AgentRequest request = Request("GET", "/echo", Agent::kTransportPipe);
    Agent::AgentResponse response;
    m_agent->ClearRequests();
    // A folder that others can write to is enough to have the pipe refused, even though the socket
    // itself has not changed.
    ASSERT_EQ(chmod(m_folder.AgentFolder().c_str(), 0777), 0);
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
    ASSERT_EQ(chmod(m_folder.AgentFolder().c_str(), 0755), 0);
    if (geteuid() == 0) {
        // Needs root to give the socket away. With the folder's mode back in order, the socket's
        // foreign owner is the sole reason for the refusal. lchown acts on the entry itself and
        // does not follow a link.
        ASSERT_EQ(lchown(m_agent->PipePath().c_str(), KvTest::kNobody, KvTest::kNobody), 0);
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendFailed);
        ASSERT_EQ(lchown(m_agent->PipePath().c_str(), 0, 0), 0);
    }
    // Both refusals happened before anything was sent. The delivery after it shows that the same
    // request works once mode and owner are restored.
    EXPECT_TRUE(m_agent->Requests().empty());
    EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
}

TEST_F(TransportTest, TheTokenNeverReachesTheLog) {
    const std::string& token = m_agent->GetOptions().m_token;
    for (int32_t mode : {Agent::kTransportHttp, Agent::kTransportPipe}) {
        Agent::AgentRequest request = Request("GET", "/agent", mode);
        // The token travels in the header, in the body and, because "/echo" repeats the body, in
        // the reply too, so each of these places is exercised on both transports.
        std::string body = "{\"authorization\" : \"" + token + "\"}";
        request.m_method = "POST";
        request.m_path = "/echo";
        request.m_body = body.data();
        request.m_bodyLength = static_cast<uint32_t>(body.size());
        Agent::AgentResponse response;
        EXPECT_EQ(Agent::SendRequest(request, response), Agent::kSendDelivered);
    }
    Agent::AgentRequest probe = Request("GET", "/agent", Agent::kTransportHttp);
    Agent::AgentResponse response;
    EXPECT_EQ(Agent::SendRequest(probe, response), Agent::kSendDelivered);
    // Confirms that the reply really carried the token. Without this, its absence from the log
    // would prove nothing. The two checks that follow show in the same way that the exchange was
    // logged and that something was replaced in it.
    EXPECT_NE(response.m_body.find(token), std::string::npos);
    std::string log = m_folder.ClientLog();
    EXPECT_NE(log.find("GET: http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("<redacted>"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(TransportTest, ServerConnectsTogglesAndShutsDown) {
    // The server connects lazily: it is not connected until the first request is filled in, and
    // that same call supplies the host, port and pipe path checked below.
    EXPECT_FALSE(m_server->IsConnected());
    Agent::AgentRequest request = Request("GET", "/echo", Agent::kTransportHttp);
    EXPECT_TRUE(m_server->IsConnected());
    EXPECT_EQ(request.m_host, "127.0.0.1");
    EXPECT_EQ(request.m_port, m_agent->Port());
    EXPECT_EQ(request.m_pipePath, m_agent->PipePath());
    EXPECT_EQ(Agent::BuildRequestUrl(request),
              "http://127.0.0.1:" + std::to_string(m_agent->Port()) + "/echo");
    EXPECT_EQ(m_server->GetAgentProcessId(), getpid());

    // Modes 0 and 1 swap, while 2 and 3 both go to 1, so a second toggle does not lead back to
    // either of them. The servers are new and unconnected, which shows that toggling needs no
    // Agent.
    for (auto [from, to] : {std::pair{0, 1}, {1, 0}, {2, 1}, {3, 1}}) {
        Agent::Scoped<Agent::AgentServer> server(
            new Agent::AgentServer(m_folder.SearchPath(), "enUS", "beta", from));
        server->ToggleTransport();
        EXPECT_EQ(server->GetTransportMode(), to) << from;
    }
    EXPECT_NE(m_folder.ClientLog().find("Transport changed to NAMEDPIPE.\n"), std::string::npos);
    EXPECT_NE(m_folder.ClientLog().find("Transport changed to CURL.\n"), std::string::npos);

    m_agent->ClearRequests();
    Agent::Scoped<Agent::AgentServer> idle(
        new Agent::AgentServer(m_folder.SearchPath(), "enUS", "retail", 0));
    // A server that never connected has nothing to shut down and sends nothing, whereas
    // `m_server`, connected above, sends a single DELETE.
    idle->Shutdown();
    EXPECT_TRUE(m_agent->Requests().empty());
    m_server->Shutdown();
    ASSERT_EQ(m_agent->Requests().size(), 1u);
    EXPECT_EQ(LastSeen().m_method, "DELETE");
    EXPECT_EQ(LastSeen().m_path, "/agent");
}

TEST(TransportEmptyToken, IsSentAsZeros) {
    KvTest::AgentTestFolder folder;
    folder.PointAtAgentFolder();
    StandinAgent::Options options;
    options.m_folder = folder.AgentFolder();
    options.m_token = "";
    StandinAgent agent(options);
    agent.Start();
    Agent::Scoped<Agent::AgentServer> server(
        new Agent::AgentServer(folder.SearchPath(), "enUS", "retail", 0));
    Agent::AgentRequest request;
    server->FillRequest(request);
    EXPECT_EQ(request.m_headers["Authorization"], Agent::kEmptyToken);
}

TEST(ClientDispatcherReply, TakesStatusAndBody) {
    struct Case {
        std::string reply;
        bool replied;
        std::string body;
    };
    // The status is the four raw bytes of an int32_t in the machine's own byte order, as both ends
    // of the pipe run on one machine.
    auto status = [](int32_t s) { return std::string(reinterpret_cast<const char*>(&s), 4); };
    // A reply is the status followed by the body. One closing NUL is dropped if it is there, and
    // its absence is no fault. Four bytes alone are a complete reply with an empty body, while two
    // are too few for a status and count as no reply.
    const Case cases[] = {
        {status(200) + "abc" + std::string(1, '\0'), true, "abc"},
        {status(200) + "abc", true, "abc"},
        {status(404), true, ""},
        {"\x01\x02", false, ""},
    };
    for (const Case& c : cases) {
        Agent::AgentResponse response;
        Transport::ClientDispatcher dispatcher(&response, "/nowhere");
        // The first byte comes on its own, which splits the status across two calls, so the
        // dispatcher has to collect data before it reads the number. The last argument marks the
        // end of the reply.
        dispatcher.OnData(reinterpret_cast<const uint8_t*>(c.reply.data()), 1, false);
        dispatcher.OnData(reinterpret_cast<const uint8_t*>(c.reply.data()) + 1, c.reply.size() - 1, true);
        EXPECT_EQ(dispatcher.HasReply(), c.replied);
        EXPECT_FALSE(dispatcher.KeepRunning());
        EXPECT_EQ(response.m_body, c.body);
    }
    Agent::AgentResponse response;
    Transport::ClientDispatcher dispatcher(&response, "/nowhere");
    std::string out = "x";
    // With no request handed to it, the dispatcher replaces the old content with nothing and has
    // no reason to keep running.
    dispatcher.GetRequest(out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(dispatcher.KeepRunning());
}

}  // namespace
