// The streaming library's test hooks: process-wide settings put back as at
// start-up, short retry delays while a test lives, and the URL loader seam
// a test replaces to answer requests itself (ScopedUrlLoader, with the
// loader and delegate interfaces). No product code uses them.
#pragma once

#include "streaming/queue/BasicQueue.h"
#include "streaming/transported/ReadHttpRange.h"
#include "streaming/url/ConnectionDelegate.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::Streaming::Transport {

// Puts the transport settings' initial values back: the timeout, the
// synchronous flag and an empty cookie.
void ResetTransportSettingsForTesting();

}  // namespace Korvanta::Streaming::Transport

namespace Korvanta::Streaming {

// Short retry and back-off delays for the streaming queue and the range
// reads while a test lives, so that failing servers are given up on quickly;
// the settings before are put back.
class ShortStreamingDelays {
public:
    ShortStreamingDelays() : m_saved(Transport::GetRangeRetryDelays()) {
        Transport::SetRangeRetryDelays({1, 2});
        QueueSettings settings;
        settings.m_backoffFirstMs = 1;
        settings.m_backoffMaxMs = 4;
        settings.m_maxFailedRounds = 50;
        m_queue = GetQueueSettings();
        SetQueueSettings(settings);
    }
    ~ShortStreamingDelays() {
        Transport::SetRangeRetryDelays(m_saved);
        SetQueueSettings(m_queue);
    }
    ShortStreamingDelays(const ShortStreamingDelays&) = delete;
    ShortStreamingDelays& operator=(const ShortStreamingDelays&) = delete;

private:
    Transport::RangeRetryDelays m_saved;
    QueueSettings m_queue;
};

}  // namespace Korvanta::Streaming
