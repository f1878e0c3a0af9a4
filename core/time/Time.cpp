// Clock calibration, the monotonic clocks, Timestamp conversions, Sleep and
// Random. The calibration is made once and published before any factor is
// read, so no caller ever sees a zero factor.
#include "core/time/Time.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>

#include "core/CoreTesting.h"
#include "platform/Clock.h"

namespace Korvanta::Time {
namespace {

struct Calibration {
    uint64_t startTicks;
    Timestamp startTime;
    double nanosPerTick;
    double microsPerTick;
    double millisPerTick;
    double secondsPerTick;
    uint64_t ticksPerSecond;
};

// Each calibration is a record of its own that stays where it is, so a
// thread reading the current one never races a recalibration (tests swap
// the clock while the log's flush thread reads the time).
// Made on first use: the clock is read by other modules' static set-up.
std::deque<Calibration>& Calibrations() {  // guarded by g_calLock
    static std::deque<Calibration>* const calibrations = new std::deque<Calibration>;
    return *calibrations;
}
std::atomic<const Calibration*> g_current{nullptr};
std::mutex g_calLock;

const Calibration* Calibrate();

const Calibration& Cal() {
    const Calibration* current = g_current.load(std::memory_order_acquire);
    return current != nullptr ? *current : *Calibrate();
}

// Double to u64 that stays right for values of 2^63 and more.
uint64_t ToU64(double v) {
    if (v <= 0) {
        return 0;
    }
    if (v >= 18446744073709551615.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(v);
}

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

int32_t Clamp32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    if (v > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(v);
}

// Floor division for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0) {
        --q;
    }
    return q;
}

// Unix seconds of a Timestamp without overflow: floor(t / 1e9) + offset.
int64_t UnixSeconds(Timestamp t) {
    return FloorDiv(t, kNanosPerSecond) + kEpochOffsetSeconds;
}

std::once_flag g_randomSeeded;
std::atomic<uint32_t> g_randomState{0};

const Calibration* Calibrate() {
    std::lock_guard<std::mutex> guard(g_calLock);
    if (const Calibration* current = g_current.load(std::memory_order_relaxed)) {
        return current;
    }
    const Platform::ClockSource& clock = Platform::Clock();
    Calibration cal{};
    cal.startTicks = clock.monotonicTicks();
    int64_t sec = 0;
    int32_t usec = 0;
    clock.wallClock(&sec, &usec);
    cal.startTime = (sec - kEpochOffsetSeconds) * kNanosPerSecond + static_cast<int64_t>(usec) * 1000;
    Platform::Timebase tb = clock.timebase();
    cal.nanosPerTick = static_cast<double>(tb.numer) / static_cast<double>(tb.denom ? tb.denom : 1);
    cal.microsPerTick = cal.nanosPerTick * 0.001;
    cal.millisPerTick = cal.nanosPerTick * 1e-6;
    cal.secondsPerTick = cal.nanosPerTick * 1e-9;
    cal.ticksPerSecond = ToU64(1e9 / cal.nanosPerTick);
    Calibrations().push_back(cal);
    g_current.store(&Calibrations().back(), std::memory_order_release);
    return &Calibrations().back();
}

}  // namespace

void Initialize() {
    Calibrate();
}

void ResetCalibrationForTesting() {
    std::lock_guard<std::mutex> guard(g_calLock);
    g_current.store(nullptr, std::memory_order_release);
}

uint64_t GetTicks() {
    return Platform::Clock().monotonicTicks();
}

uint32_t GetTickCount() {
    const Calibration& c = Cal();
    return static_cast<uint32_t>(ToU64(static_cast<double>(GetTicks()) * c.millisPerTick));
}

uint32_t GetSeconds() {
    const Calibration& c = Cal();
    return static_cast<uint32_t>(ToU64(static_cast<double>(GetTicks()) * c.secondsPerTick));
}

uint64_t GetMicroseconds() {
    return ToU64(static_cast<double>(GetTicks()) * Cal().microsPerTick);
}

uint64_t GetNanoseconds() {
    return ToU64(static_cast<double>(GetTicks()) * Cal().nanosPerTick);
}

uint64_t TicksToNanoseconds(uint64_t ticks) {
    return ToU64(static_cast<double>(ticks) * Cal().nanosPerTick);
}

uint64_t GetTicksPerSecond() {
    return Cal().ticksPerSecond;
}

Timestamp Now() {
    const Calibration& c = Cal();
    uint64_t elapsed = GetTicks() - c.startTicks;
    return c.startTime + static_cast<Timestamp>(ToU64(static_cast<double>(elapsed) * c.nanosPerTick));
}

Timestamp Make(const Fields& f) {
    tm t{};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    int64_t seconds = static_cast<int64_t>(timegm(&t));
    return FromUnixTime64(seconds) + f.nanosecond;
}

// The full range of a Timestamp splits correctly: 64-bit time_t needs no
// clamp at 2038.
void Split(Timestamp t, Fields* f) {
    int64_t nanos = t % kNanosPerSecond;
    if (nanos < 0) {
        nanos += kNanosPerSecond;
    }
    time_t seconds = static_cast<time_t>(UnixSeconds(t));
    tm out{};
    gmtime_r(&seconds, &out);
    f->year = out.tm_year + 1900;
    f->month = out.tm_mon + 1;
    f->day = out.tm_mday;
    f->hour = out.tm_hour;
    f->minute = out.tm_min;
    f->second = out.tm_sec;
    f->nanosecond = static_cast<int32_t>(nanos);
    f->weekday = out.tm_wday;
    f->yearDay = out.tm_yday;
}

int64_t GetLocalOffset() {
    time_t now = time(nullptr);
    tm local{};
    tm utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // Reading both broken-down times back as UTC gives their difference,
    // whatever day or year boundary lies between them.
    int64_t diff = static_cast<int64_t>(timegm(&local)) - static_cast<int64_t>(timegm(&utc));
    return diff * kNanosPerSecond;
}

Timestamp LocalToUtc(Timestamp t) {
    return t - GetLocalOffset();
}

Timestamp UtcToLocal(Timestamp t) {
    return t + GetLocalOffset();
}

Timestamp GetTimeOfDay() {
    Fields f{};
    Split(Now(), &f);
    f.year = 2000;
    f.month = 1;
    f.day = 1;
    f.second = 0;
    f.nanosecond = 0;
    return Make(f);
}

// Text that does not start with "hours:minutes" gives midnight (the fields
// that could not be read stay 0).
Timestamp ParseTimeOfDay(const char* text) {
    int hours = 0;
    int minutes = 0;
    if (!text || std::sscanf(text, "%d:%d", &hours, &minutes) != 2) {
        hours = 0;
        minutes = 0;
    }
    Fields f{2000, 1, 1, hours, minutes, 0, 0, 0, 0};
    return Make(f);
}

bool FieldsEqual(const Fields& a, const Fields& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.nanosecond == b.nanosecond &&
           a.weekday == b.weekday && a.yearDay == b.yearDay;
}

int32_t ToUnixTime32(Timestamp t) {
    return Clamp32(UnixSeconds(t));
}

Timestamp FromUnixTime32(int32_t seconds) {
    return (static_cast<int64_t>(seconds) - kEpochOffsetSeconds) * kNanosPerSecond;
}

int64_t ToUnixTime64(Timestamp t) {
    return UnixSeconds(t);
}

Timestamp FromUnixTime64(int64_t seconds) {
    int64_t shifted = 0;
    int64_t result = 0;
    if (__builtin_sub_overflow(seconds, kEpochOffsetSeconds, &shifted) ||
        __builtin_mul_overflow(shifted, kNanosPerSecond, &result)) {
        return seconds < 0 ? kMin64 : kMax64;
    }
    return result;
}

int64_t ToFileTime(Timestamp t) {
    int64_t units = FloorDiv(t, 100);
    int64_t result = 0;
    if (__builtin_add_overflow(units, kFileTimeOffset, &result)) {
        return kMax64;
    }
    return result;
}

// Clamps before multiplying: values outside the representable range give the
// smallest or largest Timestamp.
Timestamp FromFileTime(int64_t fileTime) {
    int64_t shifted = 0;
    if (__builtin_sub_overflow(fileTime, kFileTimeOffset, &shifted)) {
        return kMin64;
    }
    if (shifted > kMax64 / 100) {
        return kMax64;
    }
    if (shifted < kMin64 / 100) {
        return kMin64;
    }
    return shifted * 100;
}

bool Sleep(uint32_t milliseconds) {
    const Platform::ClockSource& clock = Platform::Clock();
    constexpr uint32_t kSlice = 4000000;
    uint32_t remaining = milliseconds;
    while (remaining > kSlice - 1) {
        clock.sleepMicroseconds(kSlice * 1000u);
        remaining -= kSlice;
    }
    clock.sleepMicroseconds(remaining * 1000u);
    return true;
}

uint32_t Random() {
    std::call_once(g_randomSeeded, [] { g_randomState.store(GetTickCount(), std::memory_order_relaxed); });
    uint32_t s = g_randomState.load(std::memory_order_relaxed);
    uint32_t first = s * 1103515245u + 12345u;
    uint32_t second = first * 1103515245u + 12345u;
    g_randomState.store(second, std::memory_order_relaxed);
    return (first & 0xFFFF0000u) | (second >> 16);
}

}  // namespace Korvanta::Time
