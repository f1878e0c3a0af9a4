// The running mean and the score built from a server's statistics.
#include "streaming/servers/RunningAverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Korvanta::URL {

// Keeps a windowed mean and turns a server's statistics into one rank value. Once the window is
// full, each sample overwrites the oldest slot, and the mean is summed afresh over the filled
// slots, so no rounding error carries over between samples.
void RunningAverage::Add(double sample) {
    if (m_window <= 0) {
        return;
    }
    m_samples[static_cast<size_t>(m_count % m_window)] = sample;
    if (m_count < std::numeric_limits<int32_t>::max()) {
        ++m_count;
    }
    int32_t n = std::min(m_window, m_count);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += m_samples[static_cast<size_t>(i)];
    }
    m_mean = sum / n;
}

bool ServerScore(const ServerStatistics& s, double maximumThroughput, double latencyLimitMs, double* score) {
    if (!(maximumThroughput > 0.0) || !(latencyLimitMs > 0.0) || !(s.attempts > 0.0)) {
        return false;
    }
    // With 5 attempts, 1 failure, 1 slow wait, half the maximum throughput and a 50 ms mean
    // against a 100 ms limit: 0.8 * 0.8 * 0.5 * 0.5 = 0.16. A NaN would break the sort's ordering,
    // hence the finite check.
    double value = (1.0 - s.failures / s.attempts) * (1.0 - s.slow / s.attempts) *
                   (s.throughput.Mean() / maximumThroughput) *
                   (1.0 - (s.firstResponse.Mean() / 1000000.0) / latencyLimitMs);
    *score = std::isfinite(value) ? value : -std::numeric_limits<double>::infinity();
    return true;
}

}  // namespace Korvanta::URL
