// Korvanta::Time::RateMeter: a throughput meter sampling a byte total into a
// ring of 51 entries; one process-wide instance is built at core start-up.
#pragma once

#include <cstdint>

namespace Korvanta::Time {

class RateMeter {
public:
    using ReportCallback = void (*)(uint64_t counter1, uint64_t counter2, uint64_t byteTotal, uint32_t rate);

    static constexpr uint32_t kSampleCount = 51;

    struct Sample {
        uint64_t total;
        uint32_t tick;  // 0 marks an empty entry
    };

    RateMeter() { Reset(); }

    // The process-wide meter.
    static RateMeter& Global();
    // The process-wide "report only after five seconds" option.
    static void SetReportAfterFiveSeconds(bool value);

    void Reset();
    void Start();
    void Stop(bool reset);
    // Stores the callback on this meter and answers the process-wide meter.
    RateMeter& SetReportCallback(ReportCallback callback);
    void ClearAndReset();
    // Sets the start tick to 0, removes the callback and empties the samples;
    // the counters, the current index and the enabled flag stay.
    void ClearSamples();
    void Restart();
    void AddBytes(uint64_t bytes);
    void AddToCounter1(uint64_t value);
    void AddToCounter2(uint64_t value);
    void AddSample(uint32_t tick);
    uint32_t GetRate() const;
    void Report() const;

    uint64_t ByteTotal() const { return m_byteTotal; }
    bool IsEnabled() const { return m_enabled; }
    const Sample& SampleAt(uint32_t index) const { return m_samples[index]; }
    uint32_t CurrentIndex() const { return m_current; }

private:
    uint64_t m_counter1 = 0;
    uint64_t m_counter2 = 0;
    uint64_t m_byteTotal = 0;
    uint32_t m_startTick = 0;
    Sample m_samples[kSampleCount] = {};
    uint32_t m_current = 0;
    ReportCallback m_callback = nullptr;
    bool m_enabled = false;
};

}  // namespace Korvanta::Time
