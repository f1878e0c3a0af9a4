// Korvanta::Lock mutexes: every mutex is recursive; the timed lock polls a
// non-blocking attempt once per millisecond against the tick clock.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace Korvanta::Lock {

struct Mutex {
    pthread_mutex_t handle;
};

void MutexCreate(Mutex* mutex);
void MutexDestroy(Mutex* mutex);
void MutexEnter(Mutex* mutex);
void MutexLeave(Mutex* mutex);
// One attempt; the mutex when locked, else null.
Mutex* MutexTryEnter(Mutex* mutex);
// 0 means one attempt; otherwise attempts every millisecond until the tick
// count has advanced by the time-out. The mutex when locked, else null.
Mutex* MutexEnterTimed(uint32_t milliseconds, Mutex* mutex);

// Holds a mutex for a scope.
class ScopedMutex {
public:
    explicit ScopedMutex(Mutex* mutex) : m_mutex(mutex) { MutexEnter(m_mutex); }
    ~ScopedMutex() { MutexLeave(m_mutex); }
    ScopedMutex(const ScopedMutex&) = delete;
    ScopedMutex& operator=(const ScopedMutex&) = delete;

private:
    Mutex* m_mutex;
};

// A recursive mutex that creates itself and satisfies the standard Lockable
// requirements, for members that want std::lock_guard.
class RecursiveMutex {
public:
    RecursiveMutex() { MutexCreate(&m_mutex); }
    ~RecursiveMutex() { MutexDestroy(&m_mutex); }
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() { MutexEnter(&m_mutex); }
    void unlock() { MutexLeave(&m_mutex); }
    bool try_lock() { return MutexTryEnter(&m_mutex) != nullptr; }
    Mutex* Get() { return &m_mutex; }

private:
    Mutex m_mutex;
};

}  // namespace Korvanta::Lock
