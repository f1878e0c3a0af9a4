// The transport defaults and the download rate text.
#include "streaming/transport/TransportSettings.h"

#include "core/string/Printf.h"
#include "core/time/RateMeter.h"
#include "streaming/StreamingTesting.h"

namespace Korvanta::Streaming::Transport {

// Keeps one set of transfer defaults for the process and formats the current download rate. The
// numeric settings are atomics, while the cookie strings share a mutex and are handed out as
// copies, so a reader never holds a reference into a string that SetCookie is changing.
TransportSettings& TransportSettings::Get() {
    static TransportSettings settings;
    return settings;
}

std::string TransportSettings::CookieName() const {
    std::lock_guard<std::mutex> hold(m_cookieLock);
    return m_cookieName;
}

std::string TransportSettings::CookieValue() const {
    std::lock_guard<std::mutex> hold(m_cookieLock);
    return m_cookieValue;
}

void TransportSettings::SetCookie(const char* name, const char* value) {
    std::lock_guard<std::mutex> hold(m_cookieLock);
    if (name != nullptr) {
        m_cookieName = name;
    }
    if (value != nullptr) {
        m_cookieValue = value;
    }
}

void ResetTransportSettingsForTesting() {
    TransportSettings& settings = TransportSettings::Get();
    settings.SetTimeoutMs(10000);
    settings.SetSynchronous(false);
    // Both arguments must be non-null, since SetCookie would leave an earlier cookie in place for
    // a null.
    settings.SetCookie("", "");
}

std::string FormatDownloadRate() {
    char text[32];
    // The rate is narrowed to 32 bits, so the text needs at most 14 bytes with its terminator.
    String::SNPrintf(text, sizeof text, "b,%d", static_cast<int32_t>(Time::RateMeter::Global().GetRate()));
    return text;
}

}  // namespace Korvanta::Streaming::Transport
