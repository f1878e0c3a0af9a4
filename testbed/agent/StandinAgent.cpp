// The stand-in Agent's routes, header checks, faults and request log; HTTP
// through cpp-httplib, the pipe through the core's pipe server loop.
#include "testbed/agent/StandinAgent.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "core/pipe/NamedPipe.h"
#include "core/string/Compare.h"

namespace KvTest {

// Answers requests from two transports, HTTP and the named pipe, through one exchange. Each
// transport turns its bytes into a StandinRequest and passes it to Handle, which logs it, applies
// a configured fault, checks the headers and runs the route's handler. A negative reply status
// stands for a dropped reply, which each transport breaks off in its own way. The mutex guards
// routes, faults, log and stop flag, and is free while a handler runs, so a handler may add
// routes. Stop must let held requests go before it waits for the transports.
struct StandinAgent::PipeServer : Korvanta::NamedPipe::Dispatcher {
    explicit PipeServer(StandinAgent* agent) : m_agent(agent) {}

    void OnData(const uint8_t* data, size_t count, bool last) override {
        m_frame.append(reinterpret_cast<const char*>(data), count);
        if (!last)
            return;
        StandinRequest request;
        request.m_transport = "pipe";
        // The 400 stands when the frame does not parse; Handle is not called then, so such a
        // request is not logged.
        StandinReply reply{400, "{}"};
        if (ParsePipeFrame(m_frame, &request))
            reply = m_agent->Handle(request);
        m_frame.clear();
        if (reply.m_status < 0) {  // a dropped reply: shorter than its status
            m_reply.assign("\x01\x02", 2);
            return;
        }
        int32_t status = reply.m_status;
        // The status goes out as four raw bytes in host order, then the body and a NUL: 200 with
        // "{}" makes 4 + 2 + 1 = 7 bytes.
        m_reply.assign(reinterpret_cast<const char*>(&status), sizeof(status));
        m_reply += reply.m_body;
        m_reply.push_back('\0');
    }
    void GetRequest(std::string& out) override { out = std::move(m_reply); }
    bool KeepRunning() override { return m_running; }
    std::string GetPipeName() override { return m_agent->PipePath(); }
    void Log(const char*, ...) override {}

    StandinAgent* m_agent;
    std::string m_frame;
    std::string m_reply;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

StandinAgent::StandinAgent(Options options) : m_options(std::move(options)) {
    Route("GET", "/agent", [this](const StandinRequest&) {
        StandinReply reply;
        Agent::WriteJson(StatusMembers(), &reply.m_body);
        return reply;
    });
    Route("DELETE", "/agent", [](const StandinRequest&) { return StandinReply{200, "{}"}; });
}

Agent::JsonValue StandinAgent::StatusMembers() const {
    Agent::JsonValue status = Agent::JsonValue::object();
    status["version"] = m_options.m_version;
    status["pid"] = m_options.m_pid;
    status["authorization"] = m_options.m_token;
    status["type"] = m_options.m_type;
    return status;
}

StandinAgent::~StandinAgent() {
    Stop();
}

void StandinAgent::Start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    mkdir(m_options.m_folder.c_str(), 0755);
    mkdir(AppPath().c_str(), 0755);
    if (m_options.m_http) {
        m_http = std::make_unique<LoopbackHttpServer>();
        ServeHttp();
        m_http->Start();
        if (m_options.m_writePortFile)
            std::ofstream(m_options.m_folder + "/Agent.dat") << m_http->Port() << "\n";
    }
    if (m_options.m_pipe) {
        m_pipe = std::make_unique<PipeServer>(this);
        // m_pipe is set before the thread starts because the thread reads it, and it stays set
        // until Stop has joined.
        m_pipe->m_thread = std::thread([this] { Korvanta::NamedPipe::RunServer(m_pipe.get()); });
        // The socket exists once the loop has made it.
        struct stat info {};
        // Tries up to 5000 times, a millisecond apart, then goes on even if no socket has
        // appeared.
        for (int i = 0; i < 5000 && lstat(PipePath().c_str(), &info) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void StandinAgent::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so a request between testing the flag and falling asleep cannot
        // miss the wake-up that follows.
        m_stopping = true;
    }
    m_released.notify_all();
    if (m_http) {
        m_http->Stop();
        m_http.reset();
    }
    if (m_pipe) {
        // The loop has to see this before the join can return; the object goes last, since the
        // thread uses it.
        m_pipe->m_running = false;
        m_pipe->m_thread.join();
        m_pipe.reset();
    }
}

void StandinAgent::Route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[{method, path}] = std::move(handler);
}

void StandinAgent::SetFault(const std::string& method, const std::string& path, StandinFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[{method, path}] = fault;
}

void StandinAgent::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<StandinRequest> StandinAgent::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void StandinAgent::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

void StandinAgent::HoldUntilStopped() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting gives up the mutex, so other requests are served meanwhile and Stop can take it to
    // set the flag.
    m_released.wait(lock, [this] { return m_stopping; });
}

bool StandinAgent::TakeFault(const Key& key, StandinFault* fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(key);
    if (it == m_faults.end() || it->second.m_times == 0)
        return false;
    *fault = it->second;
    // A count of 2 hits two requests and then rests at 0, which the test above skips; -1 is not
    // lowered, so it does not run out.
    if (it->second.m_times > 0)
        --it->second.m_times;
    return true;
}

// Header names compare without regard to case, as HTTP's do.
static const std::string* FindHeader(const StandinRequest& request, const char* name) {
    for (const auto& [key, value] : request.m_headers)
        if (Korvanta::String::EqualNoCase(key.c_str(), name))
            return &value;
    return nullptr;
}

// Every request names the client's process; all but the status probe,
// which is how a client learns the token, carry the token.
bool StandinAgent::Authorized(const StandinRequest& request) const {
    const std::string* pid = FindHeader(request, "pid");
    // The header is required even when m_clientPid is -1; otherwise it must equal the decimal
    // text, so "042" does not match 42.
    if (!pid || (m_options.m_clientPid >= 0 && *pid != std::to_string(m_options.m_clientPid)))
        return false;
    if (request.m_method == "GET" && request.m_path == "/agent")
        return true;
    const std::string* token = FindHeader(request, "Authorization");
    return token && *token == m_options.m_token;
}

StandinReply StandinAgent::Handle(const StandinRequest& request) {
    Key key{request.m_method, request.m_path};
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(request);
        // The handler is copied so that it can run without the mutex, which Route takes, and so
        // that it survives being replaced during its own run.
        auto it = m_routes.find(key);
        if (it != m_routes.end())
            handler = it->second;
    }
    StandinFault fault;
    // Faults that replace the reply come before the header check, so they hit unauthorized
    // requests as well; the two that alter only the body come after it. The fault is counted
    // either way.
    bool faulty = TakeFault(key, &fault);
    if (faulty && fault.m_delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.m_delayMs));
    if (faulty && fault.m_noReply)
        HoldUntilStopped();
    if (faulty && (fault.m_drop || fault.m_noReply))
        return StandinReply{-1, ""};
    if (faulty && fault.m_status != 0)
        return StandinReply{fault.m_status, "{}"};
    if (faulty && fault.m_error != 0)
        return StandinReply{200, "{\"error\": " + std::to_string(fault.m_error) + "}"};
    if (!Authorized(request))
        return StandinReply{401, "{}"};
    // An empty handler means no route matched; this comes after the header check, so a wrong token
    // on an unknown path gives 401, not 404.
    StandinReply reply = handler ? handler(request) : StandinReply{404, "{}"};
    if (faulty && fault.m_notJson)
        reply.m_body = "this is not JSON";
    if (faulty && fault.m_wrongType)
        reply.m_body = "[\n\t1.000000\n]";
    return reply;
}

// A frame is method, path, headers and body, each ended by a NUL. With GET, /agent, the header
// line "pid:7" plus newline and no body, the NULs sit at 3, 10, 17 and 18, so the body length is
// 19 - 17 - 2 = 0. On false, out may be partly filled.
bool StandinAgent::ParsePipeFrame(const std::string& frame, StandinRequest* out) {
    size_t methodEnd = frame.find('\0');
    size_t pathEnd = methodEnd == std::string::npos ? methodEnd : frame.find('\0', methodEnd + 1);
    size_t headersEnd = pathEnd == std::string::npos ? pathEnd : frame.find('\0', pathEnd + 1);
    if (headersEnd == std::string::npos || frame.empty() || frame.back() != '\0')
        return false;
    out->m_method = frame.substr(0, methodEnd);
    out->m_path = frame.substr(methodEnd + 1, pathEnd - methodEnd - 1);
    std::string headers = frame.substr(pathEnd + 1, headersEnd - pathEnd - 1);
    for (size_t at = 0; at < headers.size();) {
        size_t end = headers.find('\n', at);
        if (end == std::string::npos)
            return false;
        std::string line = headers.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        // Only the first colon splits, so a value may hold more; it is kept untrimmed, and a
        // repeated name keeps its last value.
        out->m_headers[line.substr(0, colon)] = line.substr(colon + 1);
        at = end + 1;
    }
    out->m_body = frame.substr(headersEnd + 1, frame.size() - headersEnd - 2);
    return true;
}

void StandinAgent::ServeHttp() {
    auto serve = [this](const httplib::Request& http, httplib::Response& response) {
        StandinRequest request;
        request.m_transport = "http";
        request.m_method = http.method;
        request.m_path = http.path;
        for (const auto& [name, value] : http.headers) request.m_headers[name] = value;
        request.m_body = http.body;
        StandinReply reply = Handle(request);
        if (reply.m_status < 0) {
            // Headers go out, then the body ends early.
            response.status = 200;
            // Announcing 1024 bytes, sending 7 and returning false makes httplib end the
            // connection, so the client gets a body cut short.
            response.set_content_provider(1024, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("partial", 7);
                return false;
            });
            return;
        }
        response.status = reply.m_status;
        response.set_content(reply.m_body, "text/plain");
    };
    m_http->Routes().Get(".*", serve);
    m_http->Routes().Post(".*", serve);
    m_http->Routes().Put(".*", serve);
    m_http->Routes().Delete(".*", serve);
}

}  // namespace KvTest
