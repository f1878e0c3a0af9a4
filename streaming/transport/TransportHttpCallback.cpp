// The range read's callback: appends at most the bytes the range has room
// for (reckoned in 64 bits), and counts Success and Stopped as success.
#include "streaming/transport/TransportHttpCallback.h"

#include <algorithm>
#include <cstring>

#include "streaming/transport/TransportSettings.h"

namespace Korvanta::Streaming::Transport {

namespace {

// Bytes the range [first, last] still has room for after received bytes;
// never negative, and exact for any 64-bit bounds.
int64_t RoomLeft(int64_t first, int64_t last, int64_t received) {
    // Widened to 128 bits because the sum can leave the 64-bit range: first 0 and last INT64_MAX
    // give 2^63 bytes. For [100, 199] with 60 received the room is 40.
    __int128 room = static_cast<__int128>(last) - first + 1 - received;
    if (room <= 0) {
        return 0;
    }
    return room > INT64_MAX ? INT64_MAX : static_cast<int64_t>(room);
}

}  // namespace

TransportHttpCallback::TransportHttpCallback(size_t reserve, std::string* target)
    : m_target(target), m_timeoutMs(TransportSettings::Get().TimeoutMs()) {
    // The string belongs to the caller and must outlive this callback; anything it held is dropped
    // here, while its capacity stays for the appends in OnData.
    m_target->reserve(reserve);
    m_target->clear();
}

bool TransportHttpCallback::IsSynchronous() {
    return TransportSettings::Get().Synchronous();
}

URL::CookiePair TransportHttpCallback::GetCookie() {
    // A cookie is given only when both halves are set. The pointers lead into the members, so the
    // next SetCookie may invalidate them.
    if (m_cookieName.empty() || m_cookieValue.empty()) {
        return {nullptr, nullptr};
    }
    return {m_cookieName.c_str(), m_cookieValue.c_str()};
}

void TransportHttpCallback::SetRange(int64_t first, int64_t last) {
    m_first = first;
    m_last = last;
}

void TransportHttpCallback::SetCookie(const char* name, const char* value) {
    m_cookieName = name != nullptr ? name : "";
    m_cookieValue = value != nullptr ? value : "";
}

void TransportHttpCallback::Reset() {
    m_target->clear();
    m_received = 0;
    m_complete.store(false, std::memory_order_release);
    m_success.store(false, std::memory_order_release);
}

bool TransportHttpCallback::OnData(const uint8_t* data, int32_t length) {
    // Catches a range that an earlier chunk filled exactly: that chunk was taken whole, so the
    // check at the end did not raise the flag.
    if (RoomLeft(m_first, m_last, m_received) == 0) {
        m_complete.store(true, std::memory_order_release);
    }
    if (length > 0) {
        // With range [0, 99] and 60 bytes received, a chunk of 50 gives n = 40: 40 bytes are kept,
        // 10 dropped, and the mismatch with length marks the range complete.
        int64_t n = std::min<int64_t>(length, RoomLeft(m_first, m_last, m_received));
        if (m_direct != nullptr) {
            if (n > 0) {
                std::memcpy(m_direct + m_received, data, static_cast<size_t>(n));
                if (m_mirror != nullptr) {
                    std::memcpy(m_mirror + m_received, data, static_cast<size_t>(n));
                }
            }
        } else {
            m_target->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        }
        m_received += n;
        if (n != length) {
            m_complete.store(true, std::memory_order_release);
        }
    }
    // Surplus bytes are not an error; the transfer is ended through ShouldStop, which reads the
    // complete flag.
    return true;
}

void TransportHttpCallback::OnFinished(URL::DownloadResult result) {
    m_result.store(result, std::memory_order_release);
    auto value = static_cast<int32_t>(result);
    // A code outside this span leaves m_success as it was, which is false after Reset. Stopped
    // counts as success because a full range ends its own transfer through ShouldStop.
    if (value >= 0 && value <= 12) {
        m_success.store(result == URL::DownloadResult::Success || result == URL::DownloadResult::Stopped,
                        std::memory_order_release);
    }
    // Signalled after the stores, so a caller returning from WaitForCompletion reads this
    // transfer's outcome.
    m_completion.Signal();
}

}  // namespace Korvanta::Streaming::Transport
