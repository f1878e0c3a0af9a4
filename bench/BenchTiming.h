// Timing and reporting for the benchmark: the best of several runs of a
// measured step, and one printed line per ratio with its target.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KvBench {

// Seconds of the fastest of rounds runs of step. Steps are interleaved by
// the callers (ours, reference, ours, ...) so that both see the same
// machine state.
template <typename Step>
double TimeOnce(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// Runs ours and the reference in turn, rounds times each, and keeps the
// best time of each.
template <typename Ours, typename Reference>
void TimePair(int rounds, Ours&& ours, Reference&& reference, double* oursBest, double* referenceBest) {
    *oursBest = 1e30;
    *referenceBest = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const double a = TimeOnce(ours);
        const double b = TimeOnce(reference);
        *oursBest = a < *oursBest ? a : *oursBest;
        *referenceBest = b < *referenceBest ? b : *referenceBest;
    }
}

struct Ratio {
    std::string m_what;
    std::string m_reference;
    double m_ours;       // seconds (bytes for a line of sizes)
    double m_theirs;     // seconds (bytes for a line of sizes)
    double m_target;     // the highest ratio that meets the target; 0: informational
    double m_unitBytes;  // bytes processed per run, for a throughput column (0: none)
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
