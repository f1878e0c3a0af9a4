// Korvanta::Util::ThreadSafeQueue: a double-ended queue guarded by its own
// recursive mutex. Every operation holds the mutex for its whole duration and
// never waits for an element, so a consumer polls.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "core/lock/Mutex.h"

namespace Korvanta::Util {

template <typename T>
class ThreadSafeQueue {
public:
    ThreadSafeQueue() = default;
    virtual ~ThreadSafeQueue() = default;
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    virtual void Push(T value) {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        m_items.push_back(std::move(value));
    }

    // A copy of the front element, or a default-made T when the queue is
    // empty. A copy because any other thread may pop the element the moment
    // the lock is let go.
    virtual T Front() const {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        if (m_items.empty()) {
            return T{};
        }
        return m_items.front();
    }

    // False when empty, leaving the out element as it was.
    virtual bool TryPop(T& out) {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        if (m_items.empty()) {
            return false;
        }
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    // False when empty; otherwise drops the front element.
    virtual bool PopFront() {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        if (m_items.empty()) {
            return false;
        }
        m_items.pop_front();
        return true;
    }

    void Clear() {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        m_items.clear();
    }

    // Exchanges the whole contents with a queue the caller owns, so a
    // consumer takes everything posted so far in one step and later posts go
    // to the emptied queue.
    void Swap(std::deque<T>& other) {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        m_items.swap(other);
    }

    size_t Size() const {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        return m_items.size();
    }

    bool IsEmpty() const {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        return m_items.empty();
    }

private:
    mutable Lock::RecursiveMutex m_mutex;
    std::deque<T> m_items;
};

}  // namespace Korvanta::Util
