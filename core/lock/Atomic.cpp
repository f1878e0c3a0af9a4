// CallOnce and the spin-flag helpers.
#include "core/lock/Atomic.h"

#include "core/time/Time.h"

namespace Korvanta::Lock {

void CallOnce(OnceRecord* once, void (*function)(void*), void* argument) {
    if (once->done.load(std::memory_order_acquire)) {
        return;
    }
    // fetch_add answers the old count, so just the caller that sees 0 runs the function. The
    // function must not call CallOnce on the same record, as it would wait for itself.
    if (once->entries.fetch_add(1, std::memory_order_acq_rel) == 0) {
        function(argument);
        once->done.store(1, std::memory_order_release);
        return;
    }
    while (!once->done.load(std::memory_order_acquire)) {
        Time::Sleep(1);
    }
}

void TakeSpinFlag(std::atomic<uint32_t>* flag, bool sleepBetweenAttempts) {
    for (;;) {
        // Reset on each round, because a failed exchange overwrites it with the value found. The
        // loop also absorbs the weak form's spurious failures.
        uint32_t expected = 0;
        if (flag->compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            return;
        }
        if (sleepBetweenAttempts) {
            Time::Sleep(1);
        }
    }
}

void GiveSpinFlag(std::atomic<uint32_t>* flag) {
    uint32_t expected = 1;
    flag->compare_exchange_strong(expected, 0, std::memory_order_release);
}

}  // namespace Korvanta::Lock
