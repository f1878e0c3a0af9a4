// The completion event of a download callback whose waiter may destroy the
// callback the moment its wait returns: the signal is given under the lock
// the waiter needs to return. One is made for every range read, so it is a
// flag and a condition rather than a named semaphore.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Korvanta::Streaming::Transport {

class CompletionSignal {
public:
    CompletionSignal() = default;
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    // One pending signal, taken by the next Wait.
    void Signal() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_signalled = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

}  // namespace Korvanta::Streaming::Transport
