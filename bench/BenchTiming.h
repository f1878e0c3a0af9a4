// Timing and reporting for the benchmark: rounds of a measured step and its
// reference in turns, and one printed line per ratio with its target.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KvBench {

// Seconds of one run of step.
template <typename Step>
double TimeOnce(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// The median of per-round ratios (ours / reference). A shared machine's speed
// moves by a fifth within seconds, so each round's pair, timed back to back,
// is compared with itself rather than our best moment with the reference's.
double MedianRatio(std::vector<double> ratios);

// Runs ours and the reference in turn, rounds times each, the order swapped
// every round so that neither always runs on the other's warm caches. Keeps
// the best time of each (for the throughput columns) and answers the median
// of the rounds' ratios.
template <typename Ours, typename Reference>
double TimePair(int rounds, Ours&& ours, Reference&& reference, double* oursBest, double* referenceBest) {
    *oursBest = 1e30;
    *referenceBest = 1e30;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = TimeOnce(ours);
            b = TimeOnce(reference);
        } else {
            b = TimeOnce(reference);
            a = TimeOnce(ours);
        }
        *oursBest = std::min(a, *oursBest);
        *referenceBest = std::min(b, *referenceBest);
        ratios.push_back(a / b);
    }
    return MedianRatio(std::move(ratios));
}

struct Ratio {
    std::string m_what;
    std::string m_reference;
    double m_ours;        // seconds (bytes for a line of sizes)
    double m_theirs;      // seconds (bytes for a line of sizes)
    double m_target;      // the highest ratio that meets the target; 0: informational
    double m_unitBytes;   // bytes processed per run, for a throughput column (0: none)
    double m_paired = 0;  // the median ratio of rounds timed in turns; 0: m_ours / m_theirs

    double Value() const { return m_paired > 0 ? m_paired : m_ours / m_theirs; }
};

class Report {
public:
    void Add(Ratio ratio);
    void PrintLine(const Ratio& ratio) const;
    // Prints the summary table; answers whether every target was met.
    bool PrintSummary() const;

private:
    std::vector<Ratio> m_ratios;
};

// Keeps the optimiser from dropping a computed value.
void Consume(uint64_t value);

}  // namespace KvBench
