// The throughput meter's sampling and rate. The meter takes no lock: one
// thread adds to it.
#include "core/time/RateMeter.h"

#include <atomic>

#include "core/time/Time.h"

namespace Korvanta::Time {
namespace {

std::atomic<bool> g_reportAfterFiveSeconds{false};

// Ring indices run from 0 to 50: Next(50) is 0 and Prev(0) is 50.
uint32_t Next(uint32_t i) { return i + 1 == RateMeter::kSampleCount ? 0 : i + 1; }
uint32_t Prev(uint32_t i) { return i == 0 ? RateMeter::kSampleCount - 1 : i - 1; }

}  // namespace

void RateMeter::SetReportAfterFiveSeconds(bool value) {
    g_reportAfterFiveSeconds.store(value, std::memory_order_relaxed);
}

// Keeps m_callback, so a meter reset through Stop(true) still has its callback at the next Start;
// ClearAndReset drops it as well.
void RateMeter::Reset() {
    m_counter1 = m_counter2 = m_byteTotal = 0;
    for (Sample& s : m_samples) {
        s = Sample{};
    }
    m_current = 0;
    m_enabled = false;
    m_startTick = GetTickCount();
}

void RateMeter::Start() {
    m_startTick = GetTickCount();
    // Runs before m_enabled is set, so on a stopped meter this can record a baseline sample
    // without invoking the callback.
    AddBytes(0);
    m_enabled = true;
}

void RateMeter::Stop(bool reset) {
    m_enabled = false;
    if (reset) {
        Reset();
    }
}

RateMeter& RateMeter::SetReportCallback(ReportCallback callback) {
    m_callback = callback;
    return Global();
}

void RateMeter::ClearAndReset() {
    m_callback = nullptr;
    Reset();
}

void RateMeter::ClearSamples() {
    m_startTick = 0;
    m_callback = nullptr;
    for (Sample& s : m_samples) {
        s = Sample{};
    }
}

void RateMeter::Restart() { m_startTick = GetTickCount(); }

void RateMeter::AddBytes(uint64_t bytes) {
    m_byteTotal += bytes;
    uint32_t now = GetTickCount();
    // Unsigned subtraction stays right when the tick wraps. Bytes arriving within 100 ms of the
    // last sample are already in m_byteTotal, so the next sample includes them.
    if (now - m_samples[m_current].tick <= 100) {
        return;
    }
    AddSample(now);
    Report();
}

void RateMeter::AddToCounter1(uint64_t value) {
    m_counter1 += value;
    // Unlike AddBytes, the counters report on every call, with no 100 ms spacing.
    Report();
}

void RateMeter::AddToCounter2(uint64_t value) {
    m_counter2 += value;
    Report();
}

void RateMeter::AddSample(uint32_t tick) {
    m_current = Next(m_current);
    m_samples[m_current] = Sample{m_byteTotal, tick};
}

// The entry written last is left out while older samples exist, so a fresh
// sample with few bytes does not drag the rate down.
uint32_t RateMeter::GetRate() const {
    // Once the ring is full, the entry after m_current is the oldest. Before that, empty entries
    // are skipped: with samples at 1, 2 and 3, oldest walks from 4 round to 1 and newest is 2.
    uint32_t oldest = Next(m_current);
    uint32_t newest = Prev(m_current);
    while (oldest != newest && m_samples[oldest].tick == 0) {
        oldest = Next(oldest);
    }
    while (newest != oldest && m_samples[newest].tick == 0) {
        newest = Prev(newest);
    }
    int64_t bytes = static_cast<int64_t>(m_samples[newest].total - m_samples[oldest].total);
    uint32_t ms = m_samples[newest].tick - m_samples[oldest].tick;
    // With only one or two samples the range collapses to one entry, so the latest sample's whole
    // total is averaged over the time since m_startTick.
    if (oldest == newest && m_samples[Next(oldest)].tick != 0) {
        const Sample& s = m_samples[Next(oldest)];
        bytes = static_cast<int64_t>(s.total);
        ms = s.tick - m_startTick;
    }
    if (bytes <= 0 || ms == 0) {
        return 0;
    }
    // Bytes per second: 5000 bytes in 250 ms give 20000.
    uint64_t rate = static_cast<uint64_t>(bytes) * 1000u / ms;
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

void RateMeter::Report() const {
    if (!m_enabled || !m_callback) {
        return;
    }
    if (g_reportAfterFiveSeconds.load(std::memory_order_relaxed) && GetTickCount() - m_startTick <= 4999) {
        return;
    }
    m_callback(m_counter1, m_counter2, m_byteTotal, GetRate());
}

}  // namespace Korvanta::Time
