// Korvanta::Lock events and semaphores over POSIX named semaphores. An
// event's name is removed as soon as it is made, so it is private to the
// process; an event holds at most one pending signal.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <mutex>

namespace Korvanta::Lock {

// What events and semaphores share: the handle and the number in its name.
class SemaphoreHandle {
public:
    SemaphoreHandle() = default;
    SemaphoreHandle(const SemaphoreHandle&) = delete;
    SemaphoreHandle& operator=(const SemaphoreHandle&) = delete;

    bool IsValid() const { return m_handle != SEM_FAILED; }
    uint32_t Number() const { return m_number; }

    // Waits until signalled and consumes the signal (resumed after EINTR).
    // False at once when the semaphore was never made or the wait fails.
    bool Wait();
    // 0 means one attempt; otherwise attempts every millisecond until the
    // tick count has advanced by the time-out. True when a signal was
    // consumed.
    bool WaitTimed(uint32_t milliseconds);
    void Close();

protected:
    // Makes a new semaphore under the format (one %08x), retrying with a new
    // number while the name exists; unlinks the name when asked. False when
    // it cannot be made.
    bool CreateNamed(const char* format, bool unlinkName);
    bool TryWait();

    sem_t* m_handle = SEM_FAILED;
    uint32_t m_number = 0;
};

class Event : public SemaphoreHandle {
public:
    Event() = default;
    // Waits until no signaller is still inside Signal, so a waiter may free
    // the event as soon as a signal woke it.
    ~Event();

    // Named "com.korvanta.event-%08x", then unlinked at once.
    bool Create();
    // Sets the event; a pending signal is replaced, never added to, even
    // when two threads signal at once.
    void Signal();

private:
    std::mutex m_signalLock;
};

class Semaphore : public SemaphoreHandle {
public:
    Semaphore() = default;
    ~Semaphore() { Close(); }

    // Named "com.korvanta.sem-%08x"; the name stays until Destroy.
    bool Create();
    // An anonymous semaphore under the given format (name removed at once).
    bool CreateAnonymous(const char* format);
    // Closes the handle and removes the name.
    void Destroy();
    // Opens an existing named semaphore.
    bool Open(const char* name);
    void Post();
};

}  // namespace Korvanta::Lock
