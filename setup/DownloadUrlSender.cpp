// Announces through Korvanta::URL::DownloadURL.
#include "setup/DownloadUrlSender.h"

#include <cstring>
#include <memory>

#include "setup/Tracker.h"
#include "streaming/Streaming.h"

namespace Bootstrapper::Tracker {
namespace {

// One announce request; owns itself from the start of the request.
class TrackerHttpDataDownloadCallBack : public Korvanta::URL::DownloadCallback {
public:
    explicit TrackerHttpDataDownloadCallBack(uint32_t timeoutMs) : m_timeoutMs(timeoutMs) {}
    bool WantsBody() override { return true; }
    uint32_t GetTimeoutMs() override { return m_timeoutMs; }
    bool OnData(const uint8_t*, int32_t) override { return true; }
    void OnFinished(Korvanta::URL::DownloadResult) override { delete this; }
    void SetTimeoutMs(uint32_t timeoutMs) { m_timeoutMs = timeoutMs; }

private:
    uint32_t m_timeoutMs = kAnnounceTimeoutMs;
};

}  // namespace

std::string EscapeUnsafeUrlBytes(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || strchr("<>\\^`{|}\"", c)) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void DownloadUrlSender::send(const std::string& url, uint32_t timeoutMs) {
    auto* callback = new TrackerHttpDataDownloadCallBack(timeoutMs);
    // A request refused before it reached the loader gets no event: the
    // callback is still ours to free.
    if (!Korvanta::URL::DownloadURL(EscapeUnsafeUrlBytes(url).c_str(), callback))
        delete callback;
}

void InstallDownloadUrlSender() {
    SetEndpoints(DefaultEndpoints());
    SetSender(std::make_shared<DownloadUrlSender>());
}

}  // namespace Bootstrapper::Tracker
