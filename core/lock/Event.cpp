// Semaphore creation with unique names, the polling timed wait, and the
// event's single pending signal.
#include "core/lock/Event.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "core/time/Time.h"

namespace Korvanta::Lock {
namespace {

// The C library keeps its table of open named semaphores behind a lock the
// thread checker cannot see; taking our own around open and close makes
// that ordering visible and costs nothing on these rare calls.
std::mutex g_openCloseLock;

}  // namespace

bool SemaphoreHandle::CreateNamed(const char* format, bool unlinkName) {
    char name[1024];
    for (;;) {
        m_number = static_cast<uint32_t>(Time::GetNanoseconds());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(name, sizeof name, format, m_number);
#pragma GCC diagnostic pop
        {
            std::lock_guard<std::mutex> guard(g_openCloseLock);
            m_handle = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
        }
        if (m_handle != SEM_FAILED) {
            break;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    if (unlinkName) {
        sem_unlink(name);
    }
    return true;
}

bool SemaphoreHandle::TryWait() {
    return IsValid() && sem_trywait(m_handle) == 0;
}

bool SemaphoreHandle::Wait() {
    if (!IsValid()) {
        return false;
    }
    for (;;) {
        if (sem_wait(m_handle) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool SemaphoreHandle::WaitTimed(uint32_t milliseconds) {
    if (!IsValid()) {
        return false;
    }
    uint32_t start = Time::GetTickCount();
    for (;;) {
        if (TryWait()) {
            return true;
        }
        if (milliseconds == 0 || Time::GetTickCount() - start >= milliseconds) {
            return false;
        }
        Time::Sleep(1);
    }
}

void SemaphoreHandle::Close() {
    if (IsValid()) {
        std::lock_guard<std::mutex> guard(g_openCloseLock);
        sem_close(m_handle);
        m_handle = SEM_FAILED;
    }
}

Event::~Event() {
    std::lock_guard<std::mutex> guard(m_signalLock);
    Close();
}

bool Event::Create() {
    return CreateNamed("com.korvanta.event-%08x", true);
}

// The lock makes take-then-post one step between signallers, so two racing
// signals leave one pending, not two.
void Event::Signal() {
    if (!IsValid()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_signalLock);
    sem_trywait(m_handle);
    sem_post(m_handle);
}

bool Semaphore::Create() {
    return CreateNamed("com.korvanta.sem-%08x", false);
}

bool Semaphore::CreateAnonymous(const char* format) {
    return CreateNamed(format, true);
}

void Semaphore::Destroy() {
    Close();
    char name[64];
    std::snprintf(name, sizeof name, "com.korvanta.sem-%08x", m_number);
    sem_unlink(name);
}

bool Semaphore::Open(const char* name) {
    Close();
    std::lock_guard<std::mutex> guard(g_openCloseLock);
    m_handle = sem_open(name, 0);
    return IsValid();
}

void Semaphore::Post() {
    if (IsValid()) {
        sem_post(m_handle);
    }
}

}  // namespace Korvanta::Lock
