// Range reads over HTTP: parts built from the transport, each part
// downloaded with retries, checked and copied; the first part that fails
// ends the read with one error.
#include "streaming/transported/ReadHttpRange.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error/ErrorState.h"
#include "core/string/Printf.h"
#include "core/time/Time.h"
#include "streaming/transport/TransportSettings.h"
#include "streaming/url/DownloadRequest.h"
#include "streaming/transported/Md5Transport.h"
#include "streaming/transported/RangeReadCallback.h"

namespace Korvanta::Streaming::Transport {

namespace {

enum class ReadState { None, NotStarted, DownloadFailed, Short, Md5 };

std::atomic<uint32_t> g_firstDelayMs{10};
std::atomic<uint32_t> g_maxDelayMs{160};

// The download target, kept per thread and reused by its reads.
thread_local std::unique_ptr<std::string> t_target;

const char* StateText(ReadState state, URL::DownloadResult result) {
    switch (state) {
        case ReadState::None:
            return "Unknown error";
        case ReadState::NotStarted:
            return "DownloadURL failed with no error";
        case ReadState::Short:
            return "Downloaded smaller than expected";
        case ReadState::Md5:
            return "MD5 check failed";
        case ReadState::DownloadFailed:
            break;
    }
    if (result == URL::DownloadResult::TimedOut) {
        return "DownloadURL failed - Timed out";
    }
    if (result == URL::DownloadResult::NotFound) {
        return "DownloadURL failed - File not found";
    }
    return "DownloadURL failed";
}

void PushRangeError(const char* text, const HttpRequestState& request, int32_t status, int32_t code) {
    char message[String::kPrintf1024Size];
    String::SPrintf1024(message, "%s - %s (%d)", text, request.serverUrl.c_str(), status);
    File::PushError(code, message, File::kOriginHttpRange);
}

// How long the caller waits for a transfer: the transfer's own whole bound
// with room for it to end on its own.
uint64_t TransferWaitMs(RangeReadCallback* callback) {
    const uint32_t timeoutMs = callback->GetTimeoutMs();
    return URL::WholeRequestBoundMs(timeoutMs, callback->GetRange()) + timeoutMs + 10000;
}

// Waits for the transfer's end; a transfer that does not end in time is
// told to stop and waited for once more. False when it still runs: the
// callback must then outlive it.
bool AwaitTransfer(RangeReadCallback* callback) {
    uint64_t waitMs = TransferWaitMs(callback);
    auto bound = static_cast<uint32_t>(waitMs > UINT32_MAX ? UINT32_MAX : waitMs);
    if (callback->WaitFinished(bound)) {
        return true;
    }
    callback->Abandon();
    return callback->WaitFinished(bound);
}

// How often a transfer that may be left for another server is looked at.
constexpr uint32_t kProgressSliceMs = 1;
// What starting a transfer again costs at least, and the least a transfer
// runs before it is judged.
constexpr double kRestartNs = 2e6;

// Watches a running transfer from server; when it is much slower than the
// best server measured, it is stopped and its rate recorded. True when it
// was stopped and has ended (the part is then to be fetched elsewhere).
bool LeftForAnotherServer(RangeReadCallback* callback, URL::ServerList* list, const std::string& server,
                          size_t expected, uint64_t startedNs) {
    const uint64_t boundNs = TransferWaitMs(callback) * 1000000;
    while (!callback->WaitFinished(kProgressSliceMs)) {
        const uint64_t elapsed = Time::GetNanoseconds() - startedNs;
        if (elapsed > boundNs) {
            return false;
        }
        const int64_t received = callback->ReceivedSoFar();
        if (ShouldLeaveSlowServer(received, static_cast<int64_t>(expected), elapsed,
                                  list->MaximumThroughput())) {
            callback->Abandon();
            if (!callback->WaitFinished(static_cast<uint32_t>(boundNs / 1000000))) {
                return false;  // the caller's wait reports it
            }
            list->RecordThroughput(server, static_cast<uint64_t>(received), elapsed);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ShouldLeaveSlowServer(int64_t received, int64_t expected, uint64_t elapsedNs,
                           double bestBytesPerSecond) {
    if (bestBytesPerSecond <= 0.0 || expected <= 0 || received >= expected) {
        return false;
    }
    const double bestNs = static_cast<double>(expected) * 1e9 / bestBytesPerSecond;
    const auto elapsed = static_cast<double>(elapsedNs);
    if (elapsed < kRestartNs + 4.0 * bestNs) {
        return false;
    }
    if (received <= 0) {
        return true;
    }
    const double leftNs = static_cast<double>(expected - received) * elapsed / static_cast<double>(received);
    return leftNs > 2.0 * bestNs + kRestartNs;
}

void SetRangeRetryDelays(RangeRetryDelays delays) {
    g_firstDelayMs.store(delays.firstMs);
    g_maxDelayMs.store(delays.maxMs);
}

RangeRetryDelays GetRangeRetryDelays() {
    return {g_firstDelayMs.load(), g_maxDelayMs.load()};
}

bool ReadHttpRange(const HttpRequestState& request, void* buffer, int64_t fileSize, int64_t offset,
                   int32_t length) {
    const Manifests::TransportItem* transport = request.transport;
    if (transport != nullptr && (transport->md5size <= 0 || transport->splitsize % transport->md5size != 0)) {
        PushRangeError("Bad transport block size", request, 0, 0);
        return false;
    }
    if (request.list == nullptr || length < 0 || offset < 0 ||
        (transport != nullptr && (fileSize <= 0 || offset >= fileSize || length > fileSize - offset))) {
        PushRangeError("Bad range", request, 0, 0);
        return false;
    }
    if (!t_target) {
        t_target = std::make_unique<std::string>();
    }
    size_t reserve = static_cast<size_t>(length);
    if (transport != nullptr) {
        reserve += static_cast<size_t>(kDigestTextSize) * static_cast<size_t>(length / transport->md5size);
    }
    auto callback = std::make_unique<RangeReadCallback>(reserve, t_target.get());
    std::string& target = *t_target;
    // Without a transport the answer is the caller's bytes as they stand:
    // they go straight into its buffer, saving a copy of every byte.
    const bool direct = transport == nullptr;
    if (direct) {
        callback->SetDirectTarget(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(request.mirror));
    }

    std::vector<RangePart> parts;
    int32_t startInBlock = 0;
    if (transport != nullptr) {
        int64_t first = offset;
        int64_t last = offset + length - 1;
        startInBlock = MapRangeToMd5Transport(&first, &last, transport->md5size, fileSize);
        if (transport->splitsize >= 1) {
            SplitTransportRange(request.path, first, last, startInBlock, transport->splitsize,
                                transport->md5size, length, &parts);
        }
    } else {
        parts.push_back({request.path, offset, offset + length - 1, length});
    }

    const bool synchronous = TransportSettings::Get().Synchronous();
    const std::string cookieName = TransportSettings::Get().CookieName();
    const std::string cookieValue = TransportSettings::Get().CookieValue();
    const RangeRetryDelays delays = GetRangeRetryDelays();
    // The walk's order; a server left for being too slow goes to its end.
    std::vector<std::string> servers = request.servers;
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t copied = 0;
    ReadState state = ReadState::None;
    bool result = false;
    for (size_t index = 0; index < parts.size(); ++index) {
        const RangePart& part = parts[index];
        callback->SetRange(part.first, part.last);
        if (!cookieName.empty() && !cookieValue.empty()) {
            callback->SetCookie(cookieName.c_str(), cookieValue.c_str());
        }
        const size_t expected = static_cast<size_t>(part.last + 1 - part.first);
        const size_t from = (transport != nullptr && index == 0) ? static_cast<size_t>(startInBlock) : 0;
        result = false;
        uint32_t delay = delays.firstMs;
        size_t switches = 0;
        for (int32_t attempt = 1; attempt <= request.retries && !result; ++attempt) {
            if (attempt > 1) {
                Time::Sleep(delay);
                delay = delay >= delays.maxMs / 2 ? delays.maxMs : delay * 2;
            }
            callback->StartAttempt();
            const uint64_t startedNs = Time::GetNanoseconds();
            std::string heard;
            const bool started =
                servers.empty()
                    ? request.list->DownloadURL(part.path.c_str(), callback.get(), 100)
                    : request.list->DownloadURL(part.path.c_str(), callback.get(), 100, servers, &heard);
            // Should this attempt fail, the next starts with the servers
            // after the one that failed it (a server that fails before it
            // answers is passed over within the attempt).
            auto passOver = [&servers, &heard]() {
                auto found = std::find(servers.begin(), servers.end(), heard);
                if (found != servers.end()) {
                    std::rotate(servers.begin(), found + 1, servers.end());
                }
            };
            if (!started) {
                state = ReadState::NotStarted;
                continue;
            }
            if (!synchronous && switches + 1 < servers.size() &&
                LeftForAnotherServer(callback.get(), request.list, servers.front(), expected, startedNs)) {
                // Not a failed attempt: the same attempt goes to the next server.
                std::rotate(servers.begin(), servers.begin() + 1, servers.end());
                ++switches;
                --attempt;
                continue;
            }
            if (!synchronous && !AwaitTransfer(callback.get())) {
                // Still in flight: its callback and target must stay alive.
                PushRangeError("DownloadURL failed - Timed out", request, callback->Status(),
                               static_cast<int32_t>(URL::DownloadResult::TimedOut));
                callback.release();
                t_target.release();
                return false;
            }
            if (!callback->Succeeded() || !callback->AnswerMatchesRange(part.first)) {
                state = ReadState::DownloadFailed;
                passOver();
                continue;
            }
            const size_t received = direct ? static_cast<size_t>(callback->Received()) : target.size();
            if (received != expected) {
                state = ReadState::Short;
                passOver();
                continue;
            }
            size_t available = received;
            if (transport != nullptr && !VerifyMd5TransportData(&target, transport->md5size, &available)) {
                state = ReadState::Md5;
                passOver();
                continue;
            }
            const auto contribution = static_cast<size_t>(part.contribution);
            if (available < from || available - from < contribution ||
                static_cast<int64_t>(contribution) > length - copied) {
                state = ReadState::Short;
                continue;
            }
            if (!direct) {
                std::memcpy(bytes + copied, target.data() + from, contribution);
                if (request.mirror != nullptr) {
                    std::memcpy(static_cast<uint8_t*>(request.mirror) + copied, target.data() + from,
                                contribution);
                }
            }
            copied += static_cast<int64_t>(contribution);
            result = true;
        }
        if (!result) {
            break;  // the bytes after a missing part would be of no use
        }
    }
    if (result && copied == length) {
        return true;
    }
    const char* text = result ? "Copied smaller than expected" : StateText(state, callback->Result());
    PushRangeError(text, request, callback->Status(), static_cast<int32_t>(callback->Result()));
    return false;
}

}  // namespace Korvanta::Streaming::Transport
