// The status probe: "GET /agent" through the URL download interface, and
// what the reply must hold (a version, a pid, an accepted type).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/launcher/AgentLauncher.h"
#include "core/string/Compare.h"
#include "streaming/Streaming.h"

namespace Agent {
namespace {

// Asks a local Agent for its status and decides whether it will do. Probe hands a StatusCallback
// to DownloadURL, which collects the status code and the body, and then searches the body text
// directly for its fields, without the JSON reader. What it finds goes into m_status, and a
// success also remembers the port for the next probe. The callback asks for a synchronous request,
// and Probe relies on that by reading the results as soon as DownloadURL returns.
class StatusCallback : public Korvanta::URL::DownloadCallback {
public:
    explicit StatusCallback(uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {
        char pid[16];
        snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
        m_headers["PID"] = pid;
    }

    void OnStatusCode(int32_t status) override { m_status = status; }
    uint32_t GetTimeoutMs() override { return m_timeoutMs; }
    const Korvanta::URL::HeaderMap* GetHeaders() override { return &m_headers; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override {}
    const char* GetMethod() override { return "GET"; }
    bool ReservedFlag() override { return true; }
    bool OnData(const uint8_t* data, int32_t length) override {
        if (data && length > 0)
            m_body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    void OnFinished(Korvanta::URL::DownloadResult result) override {
        m_result = result;
        m_finished = true;
    }
    // The request reached the loader: it ended with an event.
    bool Finished() const { return m_finished; }

    int32_t Status() const { return m_status; }
    const std::string& Body() const { return m_body; }

private:
    uint32_t m_timeoutMs;
    int32_t m_status = 0;
    Korvanta::URL::DownloadResult m_result = Korvanta::URL::DownloadResult::Success;
    bool m_finished = false;
    std::string m_body;
    Korvanta::URL::HeaderMap m_headers;
};

// The number behind "pid": everything up to a digit, '.' or '-' is skipped.
bool ScanPid(const char* body, int32_t* pid) {
    const char* at = strstr(body, "\"pid\"");
    if (!at)
        return false;
    at += 5;
    while (*at && !(*at >= '0' && *at <= '9') && *at != '.' && *at != '-') ++at;
    bool negative = *at == '-';
    if (negative)
        ++at;
    bool digits = false;
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        digits = true;
        // Growth stops once the value reaches INT32_MAX, so a long run of digits cannot overflow
        // the int64_t; the clamp below then cuts 99999999999 to 2147483647.
        if (value < INT32_MAX)
            value = value * 10 + (*at - '0');
    }
    if (!negative && !digits)
        return false;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *pid = static_cast<int32_t>(negative ? -value : value);
    return true;
}

}  // namespace

// In "version" : "2.1" the pattern covers the name with its quotes, the skip passes blank and
// colon, and the 3 characters between the next two quotes are copied. The first match counts, and
// out is untouched on failure.
bool ScanJsonStringField(const char* text, const char* key, char* out, size_t size) {
    char pattern[1024];
    snprintf(pattern, sizeof(pattern), "\"%s\"", key);
    const char* at = strstr(text, pattern);
    if (!at)
        return false;
    at += strlen(pattern);
    // The two characters right behind the key are skipped (" :"). Were one
    // of them a quote, as in text written without blanks, the value's own
    // opening quote would be skipped and a wrong value read.
    for (int skip = 0; skip < 2 && *at; ++skip, ++at)
        if (*at == '"')
            return false;
    const char* open = strchr(at, '"');
    if (!open)
        return false;
    const char* close = open + 1;
    for (;; ++close) {
        if (!*close)
            return false;
        if (*close == '"' && close > open + 1 && close[-1] != '\\')
            break;
        // A quote right behind the opening one is an empty value.
        if (*close == '"' && close == open + 1)
            break;
    }
    size_t length = static_cast<size_t>(close - open - 1);
    // The terminator needs room too: the 32 bytes of m_version take up to 31 characters.
    if (length + 1 > size)
        return false;
    memcpy(out, open + 1, length);
    out[length] = '\0';
    return true;
}

// The type debug suits each mode; beta mode refuses retail and ptr, while ptr mode also takes
// beta.
bool AgentLauncher::IsAcceptedType(const char* type) const {
    if (!type)
        return false;
    auto is = [type](const char* name) { return Korvanta::String::EqualNoCase(type, name); };
    switch (m_branchMode) {
        case kBranchRetail:
            return is("retail") || is("ptr") || is("beta") || is("debug");
        case kBranchBeta:
            return is("beta") || is("debug");
        case kBranchPtr:
            return is("ptr") || is("beta") || is("debug");
        default:
            return is("debug");
    }
}

bool AgentLauncher::Probe(uint32_t timeoutMs) {
    // Holds for each early return below and is cleared only after the last check.
    m_lastError = kErrorProbeFailed;
    auto callback = std::make_unique<StatusCallback>(timeoutMs);
    int32_t port = 0;
    bool ran = false;
    if (m_cachedPort != 0) {
        port = m_cachedPort;
        // Forgotten before the try, so a failure sends the next probe back to the port file.
        m_cachedPort = 0;
        Korvanta::URL::DownloadURL(m_cachedUrl.c_str(), callback.get());
        ran = callback->Finished();
    }
    // A cached request that finished, even with a bad status, is not repeated here. One that never
    // reached OnFinished gets a fresh callback and the port read anew.
    if (!ran) {
        callback = std::make_unique<StatusCallback>(timeoutMs);
        port = ReadPort();
        char url[1024];
        snprintf(url, sizeof(url), "http://127.0.0.1:%d/agent", port);
        m_cachedUrl = url;
        Korvanta::URL::DownloadURL(url, callback.get());
    }
    if (callback->Status() != 200)
        return false;
    const char* body = callback->Body().c_str();
    if (!ScanJsonStringField(body, "version", m_status.m_version, sizeof(m_status.m_version)))
        return false;
    if (!ScanPid(body, &m_status.m_pid))
        return false;
    // Optional: a reply without it keeps the earlier value.
    ScanJsonStringField(body, "authorization", m_status.m_authorization, sizeof(m_status.m_authorization));
    char type[sizeof(m_status.m_type)];
    bool hasType = ScanJsonStringField(body, "type", type, sizeof(type));
    if (hasType)
        memcpy(m_status.m_type, type, sizeof(type));
    // A type that is missing or does not fit counts as retail, which passes in retail mode only.
    if (!IsAcceptedType(hasType ? type : "retail"))
        return false;
    m_cachedPort = port;
    m_lastError = 0;
    m_status.m_running = true;
    m_status.m_port = port;
    return true;
}

}  // namespace Agent
