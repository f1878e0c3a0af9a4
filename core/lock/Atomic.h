// Korvanta::Lock atomics and once-initialisation: counters changed only
// atomically, compare-and-swap, and CallOnce over a once record.
#pragma once

#include <atomic>
#include <cstdint>

namespace Korvanta::Lock {

inline int32_t AtomicIncrement(std::atomic<int32_t>* value) {
    return value->fetch_add(1, std::memory_order_acq_rel) + 1;
}

inline int32_t AtomicDecrement(std::atomic<int32_t>* value) {
    return value->fetch_sub(1, std::memory_order_acq_rel) - 1;
}

inline bool AtomicCompareAndSwap(int32_t expected, int32_t newValue, std::atomic<int32_t>* value) {
    return value->compare_exchange_strong(expected, newValue, std::memory_order_acq_rel);
}

// Guards exactly one initialisation for the life of the process.
struct OnceRecord {
    std::atomic<uint8_t> done{0};
    std::atomic<uint32_t> entries{0};
};

// The first caller runs function(argument); every other caller waits, 1 ms
// at a time, until it has finished. The result is published with
// release/acquire ordering.
void CallOnce(OnceRecord* once, void (*function)(void*), void* argument);

// Spin flags (0 free, 1 held) that a few process-wide claims take inline.
void TakeSpinFlag(std::atomic<uint32_t>* flag, bool sleepBetweenAttempts);
void GiveSpinFlag(std::atomic<uint32_t>* flag);

}  // namespace Korvanta::Lock
