// Recursive POSIX mutexes sharing one process-wide attribute made once.
#include "core/lock/Mutex.h"

#include "core/lock/Atomic.h"
#include "core/time/Time.h"

namespace Korvanta::Lock {
namespace {

OnceRecord g_attrOnce;
pthread_mutexattr_t g_recursiveAttr;

void MakeRecursiveAttr(void*) {
    pthread_mutexattr_init(&g_recursiveAttr);
    pthread_mutexattr_settype(&g_recursiveAttr, PTHREAD_MUTEX_RECURSIVE);
}

}  // namespace

void MutexCreate(Mutex* mutex) {
    // The shared attribute has to be complete before a mutex is made from it. Threads creating
    // their first mutexes together wait here until one of them has built it.
    CallOnce(&g_attrOnce, MakeRecursiveAttr, nullptr);
    pthread_mutex_init(&mutex->handle, &g_recursiveAttr);
}

void MutexDestroy(Mutex* mutex) { pthread_mutex_destroy(&mutex->handle); }

void MutexEnter(Mutex* mutex) { pthread_mutex_lock(&mutex->handle); }

void MutexLeave(Mutex* mutex) { pthread_mutex_unlock(&mutex->handle); }

// The thread that already owns the mutex succeeds here too, adding one level that needs its own
// MutexLeave.
Mutex* MutexTryEnter(Mutex* mutex) { return pthread_mutex_trylock(&mutex->handle) == 0 ? mutex : nullptr; }

Mutex* MutexEnterTimed(uint32_t milliseconds, Mutex* mutex) {
    uint32_t start = Time::GetTickCount();
    for (;;) {
        if (MutexTryEnter(mutex)) {
            return mutex;
        }
        // The clock is read after a failed attempt, so a mutex released during the last sleep is
        // still taken even if the time has run out.
        if (milliseconds == 0 || Time::GetTickCount() - start >= milliseconds) {
            return nullptr;
        }
        Time::Sleep(1);
    }
}

}  // namespace Korvanta::Lock
