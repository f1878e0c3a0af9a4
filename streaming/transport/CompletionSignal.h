// The completion event of a download callback whose waiter may destroy the
// callback the moment its wait returns: the wait also waits until the
// signalling call has left the event.
#pragma once

#include <mutex>

#include "core/lock/Event.h"

namespace Korvanta::Streaming::Transport {

class CompletionSignal {
public:
    CompletionSignal() { m_event.Create(); }
    ~CompletionSignal() { m_event.Close(); }
    CompletionSignal(const CompletionSignal&) = delete;
    CompletionSignal& operator=(const CompletionSignal&) = delete;

    // Event::Signal still touches the event after it has woken the waiter;
    // the lock keeps the waiter until that is over.
    void Signal() {
        std::lock_guard<std::mutex> hold(m_signalling);
        m_event.Signal();
    }
    void Wait() {
        m_event.Wait();
        std::lock_guard<std::mutex> hold(m_signalling);
    }

private:
    std::mutex m_signalling;
    Lock::Event m_event;
};

}  // namespace Korvanta::Streaming::Transport
