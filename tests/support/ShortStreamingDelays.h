// Short retry and back-off delays for the streaming queue and the range
// reads while a test lives, so that failing servers are given up on quickly;
// the settings before are put back. Header-only: only programs that link
// the streaming library include it.
#pragma once

#include "streaming/queue/BasicQueue.h"
#include "streaming/transported/ReadHttpRange.h"

namespace KvTest {

class ShortStreamingDelays {
public:
    ShortStreamingDelays() : m_saved(Korvanta::Streaming::Transport::GetRangeRetryDelays()) {
        Korvanta::Streaming::Transport::SetRangeRetryDelays({1, 2});
        Korvanta::Streaming::QueueSettings settings;
        settings.m_backoffFirstMs = 1;
        settings.m_backoffMaxMs = 4;
        settings.m_maxFailedRounds = 50;
        m_queue = Korvanta::Streaming::GetQueueSettings();
        Korvanta::Streaming::SetQueueSettings(settings);
    }
    ~ShortStreamingDelays() {
        Korvanta::Streaming::Transport::SetRangeRetryDelays(m_saved);
        Korvanta::Streaming::SetQueueSettings(m_queue);
    }
    ShortStreamingDelays(const ShortStreamingDelays&) = delete;
    ShortStreamingDelays& operator=(const ShortStreamingDelays&) = delete;

private:
    Korvanta::Streaming::Transport::RangeRetryDelays m_saved;
    Korvanta::Streaming::QueueSettings m_queue;
};

}  // namespace KvTest
