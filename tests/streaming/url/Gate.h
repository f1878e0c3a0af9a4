// A gate that server handlers wait at until the test opens it; every wait
// is bounded, so a test that forgets to open it is only slow, never stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace KvTest {

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, bound, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

}  // namespace KvTest
