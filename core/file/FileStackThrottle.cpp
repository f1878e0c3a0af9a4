// The bandwidth throttle layer: times each read and sleeps off the debt when
// more bytes came than the rate allows; credit is capped at one second.
// No code of the system pushes it.
#include <atomic>
#include <cmath>

#include "core/CoreTesting.h"
#include "core/file/File.h"
#include "core/time/Time.h"

namespace Korvanta::File::FileStack_Throttle {
namespace {

constexpr int64_t kMaxCreditNs = 1000000000;  // one second
constexpr int64_t kMaxDebtNs = 10000000;      // 10 ms before a sleep
constexpr int64_t kNsPerMs = 1000000;

// Concurrent throttled reads pace each other only approximately, but each
// update of the balance is one atomic step.
std::atomic<int64_t> g_balance{0};
std::atomic<int32_t> g_fixedDelayMs{kDefaultFixedDelayMs};
std::atomic<int64_t> g_bytesPerSecond{kDefaultBytesPerSecond};

// trunc(bytes / rate x 1e9) in single precision, kept within the range the
// balance can hold.
int64_t CostNs(int64_t bytes) {
    const int64_t rate = g_bytesPerSecond.load(std::memory_order_relaxed);
    if (rate <= 0 || bytes <= 0) {
        return 0;
    }
    const float cost = std::trunc(static_cast<float>(bytes) / static_cast<float>(rate) * 1e9f);
    return cost >= 4e18f ? int64_t{4000000000000000000} : static_cast<int64_t>(cost);
}

bool TimedRead(FileStackCell* cursor, FileStackRequest* request) {
    const Time::Timestamp before = Time::Now();
    const bool result = FileStack::PassDown(cursor, request);
    const Time::Timestamp after = Time::Now();
    Delay(request->m_count, after > before ? static_cast<uint64_t>(after - before) : 0);
    return result;
}

bool Pass(FileStackCell* cursor, FileStackRequest* request) { return FileStack::PassDown(cursor, request); }

bool Shutdown(FileStackCell*, FileStackRequest*) { return true; }

constexpr FileStackOps MakeThrottle() {
    FileStackOps table = MakeFileStackOps(&Pass);
    table.m_slots[FileStackSlot(FileStackCode::kIsSparseSupported)] = nullptr;
    table.m_slots[FileStackSlot(FileStackCode::kSetSparse)] = nullptr;
    table.m_slots[FileStackSlot(FileStackCode::kSetZeroRange)] = nullptr;
    table.m_slots[FileStackSlot(FileStackCode::kRead)] = &TimedRead;
    table.m_slots[FileStackSlot(FileStackCode::kReadSequential)] = &TimedRead;
    table.m_slots[FileStackSlot(FileStackCode::kShutdown)] = &Shutdown;
    return table;
}

}  // namespace

void Delay(int64_t bytesRead, uint64_t elapsedNanoseconds) {
    const int32_t fixed = g_fixedDelayMs.load(std::memory_order_relaxed);
    if (fixed > 0) {
        Time::Sleep(static_cast<uint32_t>(fixed));
    }
    const int64_t elapsed = elapsedNanoseconds > static_cast<uint64_t>(INT64_MAX / 4)
                                ? INT64_MAX / 4
                                : static_cast<int64_t>(elapsedNanoseconds);
    const int64_t cost = CostNs(bytesRead);
    int64_t sleepMs = 0;
    int64_t balance = g_balance.load(std::memory_order_relaxed);
    int64_t next = 0;
    do {
        sleepMs = 0;
        next = balance - elapsed + cost;
        if (next < -kMaxCreditNs) {
            next = -kMaxCreditNs;
        } else if (next > kMaxDebtNs) {
            sleepMs = next / kNsPerMs;
            next -= sleepMs * kNsPerMs;
        }
    } while (!g_balance.compare_exchange_weak(balance, next, std::memory_order_relaxed));
    while (sleepMs > 0) {
        const uint32_t step = sleepMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sleepMs);
        Time::Sleep(step);
        sleepMs -= step;
    }
}

void SetFixedDelay(int32_t milliseconds) { g_fixedDelayMs.store(milliseconds, std::memory_order_relaxed); }

void SetRate(int64_t bytesPerSecond) { g_bytesPerSecond.store(bytesPerSecond, std::memory_order_relaxed); }

int64_t GetBalance() { return g_balance.load(std::memory_order_relaxed); }

void ResetForTesting() {
    g_balance.store(0);
    g_fixedDelayMs.store(kDefaultFixedDelayMs);
    g_bytesPerSecond.store(kDefaultBytesPerSecond);
}

}  // namespace Korvanta::File::FileStack_Throttle

const FileStackOps FileStack_Throttle = Korvanta::File::FileStack_Throttle::MakeThrottle();
