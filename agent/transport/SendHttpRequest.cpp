// The HTTP transport: one libcurl easy handle per request to 127.0.0.1, up
// to three performs, never a redirect or a proxy, and one record per
// request in agentclient.log with the authorization token kept out of it.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "agent/transport/AgentRequest.h"
#include "agent/transport/RedactForLog.h"
#include "core/log/Log.h"
#include "streaming/Streaming.h"

namespace Agent {
namespace {

constexpr int kMaxPerforms = 3;
constexpr size_t kLineSize = 1024;

std::string FormatLine(const char* name, const char* value) {
    char line[kLineSize];
    snprintf(line, sizeof(line), "%s: %s", name, value);
    return line;
}

// Asked by libcurl while the transfer runs; non-zero ends it.
int StopRequested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag && flag->load() ? 1 : 0;
}

// Nothing of the request went out: the connection was never made.
bool NothingSent(CURL* easy, CURLcode result) {
    if (result == CURLE_COULDNT_CONNECT)
        return true;
    long requestSize = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    return requestSize == 0;
}

}  // namespace

const std::string& BuildRequestUrl(AgentRequest& request) {
    if (request.m_host.empty()) {
        request.m_url = request.m_path;
        return request.m_url;
    }
    if (request.m_url.empty()) {
        char url[kLineSize];
        snprintf(url, sizeof(url), "http://%s:%d%s", request.m_host.c_str(), request.m_port,
                 request.m_path.c_str());
        request.m_url = url;
    }
    return request.m_url;
}

size_t AppendResponseData(char* data, size_t size, size_t count, void* body) {
    auto* buffer = static_cast<std::string*>(body);
    size_t total = size * count;
    if (count != 0 && total / count != size)
        return 0;
    try {
        buffer->append(data, total);
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl ends the transfer as a write error
    }
    return total;
}

int SendHttpRequest(AgentRequest& request, AgentResponse& response) {
    Korvanta::URL::EnsureCurlInitialized();
    CURL* easy = curl_easy_init();
    if (!easy)
        return 2;
    const std::string& url = BuildRequestUrl(request);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "quorvel-agent/1.0");
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.m_method.c_str());
    // The token goes only to the Agent at this address: a redirect would
    // carry the request somewhere else.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.m_timeoutMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(request.m_timeoutMs, kConnectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, StopRequested);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request.m_stop);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, request.m_stop ? 0L : 1L);

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.m_headers)
        headers = curl_slist_append(headers, FormatLine(name.c_str(), value.c_str()).c_str());
    if (request.m_bodyLength != 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.m_body);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.m_bodyLength));
        headers = curl_slist_append(headers, "Content-Type: text/plain");
    }
    if (headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendResponseData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.m_body);

    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < kMaxPerforms; ++attempt) {
        // What a failed perform received must not stand before the next reply.
        response.m_body.clear();
        result = curl_easy_perform(easy);
        if (result == CURLE_OK)
            break;
        if (!NothingSent(easy, result))
            response.m_mayHaveArrived = true;
        // Only a request that cannot have reached the Agent, or one that
        // changes nothing there, goes out again; none once the caller stops.
        if (result == CURLE_ABORTED_BY_CALLBACK || (response.m_mayHaveArrived && !MayRepeat(request)))
            break;
    }
    long status = 0;
    double totalTime = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &totalTime);
    response.m_status = static_cast<int32_t>(status);

    char formData[kLineSize] = "";
    if (request.m_bodyLength != 0)
        snprintf(formData, sizeof(formData), "FORM DATA: %.*s\n", static_cast<int>(request.m_bodyLength),
                 request.m_body);
    std::string token = request.m_headers.count("Authorization") ? request.m_headers["Authorization"] : "";
    std::string loggedForm = RedactForLog(formData, token);
    std::string loggedBody = RedactForLog(response.m_body, token);
    Korvanta::Log::Printf(
        Korvanta::Log::kAgentClientChannel, kAgentClientLog,
        "%s: %s\nCURL RESULT: %d HTTP RESULT: %d Total Time: %g seconds\n%sRESPONSE: %.*s\n\n",
        request.m_method.c_str(), url.c_str(), static_cast<int>(result), static_cast<int>(status), totalTime,
        loggedForm.c_str(), static_cast<int>(loggedBody.size()), loggedBody.data());
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return static_cast<int>(result);
}

}  // namespace Agent
