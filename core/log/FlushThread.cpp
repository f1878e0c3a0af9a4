// The unnamed flush thread: every 5 seconds it closes the files that have
// been open or idle too long, which is how their buffered text reaches the
// disk. It ends when the log shuts down.
#include "core/log/LogState.h"

namespace Korvanta::Log {

uint32_t FlushThreadMain(void* /*argument*/) {
    LogState* state = EnsureFileTable();
    uint32_t lastPass = Time::GetTickCount();
    while (state->m_status.load(std::memory_order_acquire) > 0) {
        Time::Sleep(kFlushSleepMs);
        if (Time::TickDiff(lastPass, Time::GetTickCount()) > kFlushPassMs) {
            if (Lock(0)) {
                CloseIdleFiles(false);
                Unlock();
            }
            lastPass = Time::GetTickCount();
        }
    }
    state->m_flushThreadEnded.store(true, std::memory_order_release);
    return 0;
}

}  // namespace Korvanta::Log
