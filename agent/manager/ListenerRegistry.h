// Agent::ListenerRegistry, the ordered list of listeners and the fan-out of
// one call to each of them. The list has its own lock and every event walks
// a copy, so listeners may be added or removed from any thread, from inside
// an event too.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Agent {

template <typename Listener>
class ListenerRegistry {
public:
    using Call = std::function<void(Listener*)>;

    ListenerRegistry() = default;
    virtual ~ListenerRegistry() = default;
    ListenerRegistry(const ListenerRegistry&) = delete;
    ListenerRegistry& operator=(const ListenerRegistry&) = delete;

    // Invokes a copy of the call once per registration, in list order. An
    // empty call throws std::bad_function_call once there is a listener.
    virtual void FireEvent(const Call& call) {
        std::vector<Listener*> listeners;
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            listeners = m_listeners;
            m_firing.push_back(std::this_thread::get_id());
        }
        struct Done {
            ListenerRegistry* registry;
            ~Done() { registry->EndFiring(); }
        } done{this};
        Call copy = call;
        for (Listener* listener : listeners) copy(listener);
    }

    virtual void OnListenerAdded(Listener*) {}

    // No test for duplicates: a listener added twice is called twice.
    void AddListener(Listener* listener) {
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            m_listeners.push_back(listener);
        }
        OnListenerAdded(listener);
    }

    // Takes out every registration of the listener. Waits for events that
    // other threads are firing, so the listener may be destroyed once this
    // returns; events fired by this very thread go on with their copy.
    void RemoveListener(Listener* listener) {
        std::unique_lock<std::mutex> hold(m_listenersLock);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
        m_fired.wait(hold, [this] {
            auto self = std::this_thread::get_id();
            return std::all_of(m_firing.begin(), m_firing.end(), [self](auto id) { return id == self; });
        });
    }

    std::vector<Listener*> Listeners() const {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        return m_listeners;
    }

protected:
    std::vector<Listener*> m_listeners;

private:
    void EndFiring() {
        {
            std::lock_guard<std::mutex> hold(m_listenersLock);
            auto it = std::find(m_firing.begin(), m_firing.end(), std::this_thread::get_id());
            if (it != m_firing.end())
                m_firing.erase(it);
        }
        m_fired.notify_all();
    }

    mutable std::mutex m_listenersLock;
    std::condition_variable m_fired;
    std::vector<std::thread::id> m_firing;
};

}  // namespace Agent
