// A stand-in for the local Agent, for the tests and the sample bundle only
// (never part of the product): it serves HTTP on 127.0.0.1 and the named
// pipe beside "Agent.app", publishes its port in "Agent.dat", checks the
// "Authorization" and "pid" headers of every request, logs each request and
// can be told to misbehave per route.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/Agent.h"
#include "testbed/net/LoopbackHttpServer.h"

namespace KvTest {

struct StandinRequest {
    std::string m_transport;  // "http" or "pipe"
    std::string m_method;
    std::string m_path;
    std::map<std::string, std::string> m_headers;  // names as sent
    std::string m_body;
};

struct StandinReply {
    int m_status = 200;
    std::string m_body;
};

// How one route misbehaves; the default is not at all.
struct StandinFault {
    int m_status = 0;          // answer this status with an empty object
    int m_delayMs = 0;         // wait this long before answering (real time)
    bool m_drop = false;       // HTTP: the connection ends mid-reply; pipe: a reply too short for its status
    bool m_notJson = false;    // the body is not JSON
    bool m_wrongType = false;  // the body is JSON but not an object
    // The request is taken and never answered; the Agent lets it go (as a
    // dropped reply) only when it stops.
    bool m_noReply = false;
    int m_error = 0;  // answer 200 with this Agent error code ("error")
    int m_times = -1;          // how many requests it hits; -1 all
};

class StandinAgent {
public:
    using Handler = std::function<StandinReply(const StandinRequest&)>;

    struct Options {
        std::string m_folder;  // the Agent folder; "Agent.app" and "Agent.dat" go into it
        std::string m_token = "0123456789abcdef0123456789abcdef";
        std::string m_type = "retail";
        std::string m_version = "1.2.3.4";
        int32_t m_pid = static_cast<int32_t>(getpid());
        // The process whose requests it accepts ("pid" header); -1 any.
        int32_t m_clientPid = static_cast<int32_t>(getpid());
        bool m_http = true;
        bool m_pipe = true;
        bool m_writePortFile = true;
    };

    explicit StandinAgent(Options options);
    ~StandinAgent();
    StandinAgent(const StandinAgent&) = delete;
    StandinAgent& operator=(const StandinAgent&) = delete;

    void Start();
    // Requests held unanswered are let go first.
    void Stop();

    // Routes are looked up by method and exact path; later issues add theirs.
    void Route(const std::string& method, const std::string& path, Handler handler);
    void SetFault(const std::string& method, const std::string& path, StandinFault fault);
    void ClearFaults();

    std::vector<StandinRequest> Requests() const;
    void ClearRequests();

    int Port() const { return m_http ? m_http->Port() : 0; }
    std::string AppPath() const { return m_options.m_folder + "/Agent.app"; }
    std::string PipePath() const { return AppPath() + ".pipe"; }
    const Options& GetOptions() const { return m_options; }
    // The members of the status reply to GET "/agent".
    Agent::JsonValue StatusMembers() const;

    // The whole exchange of one request, whichever transport carried it.
    StandinReply Handle(const StandinRequest& request);
    // The pipe frame a client sends, read back into a request.
    static bool ParsePipeFrame(const std::string& frame, StandinRequest* out);

private:
    struct PipeServer;
    using Key = std::pair<std::string, std::string>;

    bool TakeFault(const Key& key, StandinFault* fault);
    // Holds an unanswered request until the Agent stops.
    void HoldUntilStopped();
    bool Authorized(const StandinRequest& request) const;
    void ServeHttp();

    Options m_options;
    mutable std::mutex m_mutex;
    std::map<Key, Handler> m_routes;
    std::map<Key, StandinFault> m_faults;
    std::vector<StandinRequest> m_log;
    std::condition_variable m_released;
    bool m_stopping = false;
    std::unique_ptr<LoopbackHttpServer> m_http;
    std::unique_ptr<PipeServer> m_pipe;
};

}  // namespace KvTest
