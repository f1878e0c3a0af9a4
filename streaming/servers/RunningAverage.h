// RunningAverage: the mean of the latest samples of a fixed window, and
// ServerStatistics, what a server list keeps of each server's behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvanta::URL {

class RunningAverage {
public:
    RunningAverage() : RunningAverage(20) {}
    explicit RunningAverage(int32_t window) : m_window(window), m_samples(static_cast<size_t>(window), 0.0) {}

    void Add(double sample);
    double Mean() const { return m_mean; }
    int32_t Count() const { return m_count; }
    int32_t Window() const { return m_window; }
    double Sample(int32_t slot) const { return m_samples[static_cast<size_t>(slot)]; }

private:
    int32_t m_window;
    int32_t m_count = 0;
    std::vector<double> m_samples;
    double m_mean = 0.0;
};

struct ServerStatistics {
    RunningAverage firstResponse;  // nanoseconds from an attempt's start to its first 2xx
    RunningAverage throughput;     // bytes per second of successful requests
    double failures = 0.0;
    double attempts = 1.0;  // attempts started, plus 1
    double slow = 0.0;      // waits for a first response that ran out
};

// The rank of a server: higher is better. False when no score can be had
// yet (no server has a throughput, or no latency limit); such scores
// compare as equal.
bool ServerScore(const ServerStatistics& statistics, double maximumThroughput, double latencyLimitMs,
                 double* score);

}  // namespace Korvanta::URL
