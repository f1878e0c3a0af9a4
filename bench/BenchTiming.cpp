// The benchmark's report: ratios as they are measured, then a summary with
// each target and whether it was met.
#include "bench/BenchTiming.h"

#include <atomic>

namespace KvBench {

namespace {
// A finished ratio takes one path: a part of the benchmark hands it to the report, which prints it
// at once and keeps it, and the summary prints the kept ones again in the order they came and
// judges them. The median here serves TimePair, which passes it one ratio per round. The sink is
// shared by the measured loops and is written without being read back.
std::atomic<uint64_t> g_sink{0};
}

// Relaxed order is enough because nothing depends on the sum; being atomic lets several measuring
// threads call this at once.
void Consume(uint64_t value) {
    g_sink.fetch_xor(value, std::memory_order_relaxed);
}

double MedianRatio(std::vector<double> ratios) {
    // Ratio::Value takes 0 as "not paired" and falls back to m_ours / m_theirs.
    if (ratios.empty()) {
        return 0;
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t middle = ratios.size() / 2;
    // An even count takes the mean of the two middle ones: 1.0, 1.2, 1.4, 2.0 gives 1.3.
    return ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

void Report::Add(Ratio ratio) {
    PrintLine(ratio);
    m_ratios.push_back(std::move(ratio));
}

void Report::PrintLine(const Ratio& r) const {
    const double ratio = r.Value();
    char throughput[64] = "";
    if (r.m_unitBytes > 0) {
        std::snprintf(throughput, sizeof throughput, "%8.0f MB/s vs %8.0f MB/s",
                      r.m_unitBytes / r.m_ours / 1e6, r.m_unitBytes / r.m_theirs / 1e6);
    }
    char target[32] = "   (info)";
    if (r.m_target > 0) {
        std::snprintf(target, sizeof target, "<= %.2fx %s", r.m_target,
                      ratio <= r.m_target ? "met " : "MISSED");
    }
    std::printf("  %-44s %6.3fx  vs %-30s %s  %s\n", r.m_what.c_str(), ratio, r.m_reference.c_str(), target,
                throughput);
    std::fflush(stdout);
}

bool Report::PrintSummary() const {
    bool all = true;
    std::printf(
        "\nSummary (ratio = our time / reference time, the median of rounds timed in turns; MB/s from\n"
        "each side's best round)\n");
    for (const Ratio& r : m_ratios) {
        PrintLine(r);
        // Lines with a target of 0 are informational and cannot fail the run.
        if (r.m_target > 0 && r.Value() > r.m_target) {
            all = false;
        }
    }
    std::printf("%s\n", all ? "Every target met." : "Some targets were missed.");
    return all;
}

}  // namespace KvBench
