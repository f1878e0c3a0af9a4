// Processor facts from a fake machine: cpuid decoding, the /proc/cpuinfo
// fallbacks, the core and package counts, and facts kept once per process
// even when many threads ask first at the same time.
#include "core/sys/CpuInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/CoreTesting.h"
#include "core/sys/HardwareInfo.h"
#include "platform/MachineFacts.h"
#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::CpuInfoText;
using KvTest::FakeMachine;

// Feeds cpuid registers and processor lists through a FakeMachine and checks what GetCpuInfo and
// the single-value getters make of them. The FakeMachine has to come first, because its
// constructor installs the sources and drops the kept facts. Data changed after the first question
// shows only after ResetCachesForTesting. The fake's log of file reads tells whether an answer was
// gathered anew or came from what was kept.
constexpr uint32_t kIntelEcx = 0x7FFAFBFF;  // SSE3 (bit 0) and SSE4.1 (bit 19) among others
// Bits 23, 25 and 26 carry MMX, SSE and SSE2, and all three are set here.
constexpr uint32_t kIntelEdx = 0xBFEBFBFF;  // MMX, SSE, SSE2 among others

// Two packages of two cores with two threads each.
std::string EightThreadCpuInfo() {
    std::vector<KvTest::FakeProcessor> processors;
    // The thread loop lies outside the core loop, so siblings are not neighbours: the list runs
    // (0,0), (0,1), (0,0), (0,1) and then the same for package 1. Core ids repeat in both
    // packages, so only distinct pairs give 4 cores; core ids alone would give 2.
    for (int package = 0; package < 2; ++package) {
        for (int thread = 0; thread < 2; ++thread) {
            for (int core = 0; core < 2; ++core) {
                processors.push_back({package, core});
            }
        }
    }
    return CpuInfoText(processors);
}

void SetIntelMachine(FakeMachine& machine) {
    // The highest leaf is 0x16 so that the frequency leaf set below counts as present.
    machine.SetProcessor("GenuineIntel", 0x16, 0x000906EA, kIntelEcx, kIntelEdx,
                         "       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    // Base, maximum and bus frequency in MHz.
    machine.Data().m_cpuid[0x16] = {3200, 4600, 100, 0};
    machine.Data().m_files["/proc/cpuinfo"] = EightThreadCpuInfo();
}

TEST(SysCpuInfo, DecodesCpuidAndCountsProcessors) {
    FakeMachine machine;
    SetIntelMachine(machine);

    CpuInfo info{};
    EXPECT_TRUE(GetCpuInfo(&info));
    // In 0x000906EA the model digit is E, or 14, and the extended model is 9: 9 * 16 + 14 = 158.
    // The last digit A gives stepping 10.
    EXPECT_EQ(info.m_model, 158);
    EXPECT_EQ(info.m_extModel, 9);
    EXPECT_EQ(info.m_family, 6);
    EXPECT_EQ(info.m_extFamily, 0);
    EXPECT_EQ(info.m_stepping, 10);
    EXPECT_EQ(info.m_signature, 0x000906EA);
    EXPECT_EQ(info.m_kind, 1);
    EXPECT_EQ(info.m_simdFlags, kSimdMmx | kSimdSse | kSimdSse2 | kSimdSse3 | kSimdSse4);
    EXPECT_EQ(info.m_physicalCores, 4);
    EXPECT_EQ(info.m_logicalCpus, 8);
    EXPECT_EQ(info.m_packages, 2);
    // The base 3200 MHz is reported in Hz, not the maximum of 4600.
    EXPECT_EQ(GetCpuFrequency(), 3200000000u);

    char brand[64];
    GetCpuBrand(brand, sizeof brand);
    // The spaces in front of the brand are dropped.
    EXPECT_STREQ(brand, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    char vendor[16];
    GetCpuVendor(vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "GenuineIntel");
}

TEST(SysCpuInfo, SignatureFieldsFoldTheExtendedFamilyAndModel) {
    struct Case {
        uint32_t signature;
        int32_t family, model, stepping, extFamily, extModel;
    };
    // 0x00A20F10 has family 15 and extended family 10, which add up to 25; its model is 2 * 16 + 1
    // = 33. In 0x00010543 the extended model 1 is reported, but the model stays 4. The last row
    // shows that a family may exceed one byte: 15 + 255 = 270.
    const Case cases[] = {
        {0x000906EA, 6, 158, 10, 0, 9},    // family 6 folds the extended model
        {0x00A20F10, 25, 33, 0, 10, 2},    // family 15 folds both
        {0x00000F29, 15, 2, 9, 0, 0},      // family 15 without extensions
        {0x00010543, 5, 4, 3, 0, 1},       // family 5 folds nothing
        {0x0FF00F00, 15 + 255, 0, 0, 255, 0},
    };
    for (const Case& c : cases) {
        // A new machine for each case drops the kept facts; otherwise the later cases would see
        // the first answer.
        FakeMachine machine;
        machine.SetProcessor("AuthenticAMD", 1, c.signature, 0, 0, "");
        CpuInfo info{};
        GetCpuInfo(&info);
        EXPECT_EQ(info.m_family, c.family) << std::hex << c.signature;
        EXPECT_EQ(info.m_model, c.model) << std::hex << c.signature;
        EXPECT_EQ(info.m_stepping, c.stepping) << std::hex << c.signature;
        EXPECT_EQ(info.m_extFamily, c.extFamily) << std::hex << c.signature;
        EXPECT_EQ(info.m_extModel, c.extModel) << std::hex << c.signature;
        EXPECT_EQ(info.m_signature, static_cast<int32_t>(c.signature));
    }
}

TEST(SysCpuInfo, SimdFlagsFollowTheFeatureBits) {
    struct Case {
        uint32_t ecx, edx;
        int32_t flags;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1u << 23, kSimdMmx},
        {0, (1u << 25) | (1u << 26), kSimdSse | kSimdSse2},
        {1u << 0, 0, kSimdSse3},
        {1u << 19, 0, kSimdSse4},
        {1u << 20, 0, 0},  // SSE4.2 alone is not the SSE4 bit
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.SetProcessor("GenuineIntel", 1, 0x906EA, c.ecx, c.edx, "");
        // Only cpuid is filled in, so the flags cannot have come from a processor list.
        EXPECT_EQ(GetSimdFlags(), c.flags) << std::hex << c.ecx << " " << c.edx;
    }
}

TEST(SysCpuInfo, WithoutCpuidTheProcessorListServes) {
    FakeMachine machine;
    // The text is repeated for both processors. In the flags line SSE3 goes by the name pni; ssse3
    // is a different feature.
    machine.Data().m_files["/proc/cpuinfo"] = CpuInfoText(
        {{0, 0}, {0, 1}},
        "vendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\nmodel name\t: AMD EPYC\nstepping\t: 1\n"
        "cpu MHz\t\t: 2445.404\nflags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 sse4_2\n");

    CpuInfo info{};
    GetCpuInfo(&info);
    EXPECT_EQ(info.m_family, 25);
    EXPECT_EQ(info.m_model, 1);
    EXPECT_EQ(info.m_stepping, 1);
    EXPECT_EQ(info.m_extFamily, 0);  // not told by the list
    EXPECT_EQ(info.m_extModel, 0);
    EXPECT_EQ(info.m_signature, 0);
    EXPECT_EQ(info.m_simdFlags, kSimdMmx | kSimdSse | kSimdSse2 | kSimdSse3 | kSimdSse4);
    EXPECT_EQ(info.m_physicalCores, 2);
    EXPECT_EQ(info.m_logicalCpus, 2);
    EXPECT_EQ(info.m_packages, 1);
    // 2445.404 MHz comes out as exactly 2445404000 Hz, with the decimals kept.
    EXPECT_EQ(GetCpuFrequency(), 2445404000u);

    char text[32];
    GetCpuVendor(text, sizeof text);
    EXPECT_STREQ(text, "AuthenticAMD");
    GetCpuBrand(text, sizeof text);
    EXPECT_STREQ(text, "AMD EPYC");
}

TEST(SysCpuInfo, CountsWithoutPackageOrCoreLines) {
    struct Case {
        const char* what;
        std::vector<KvTest::FakeProcessor> processors;
        int32_t cores, logical, packages;
    };
    // An id of -1 leaves its line out of the list. With hyperthreads four processors share two
    // distinct pairs, giving 2 cores; with two packages the same core id 0 counts once in each.
    const Case cases[] = {
        // No ids at all (many ARM boards): cores fall back to processors, one package.
        {"no ids", {{-1, -1}, {-1, -1}, {-1, -1}}, 3, 3, 1},
        // One processor lacking its core id makes the core count unknown.
        {"one core id missing", {{0, 0}, {0, -1}}, 2, 2, 1},
        {"one package, hyperthreads", {{0, 0}, {0, 1}, {0, 0}, {0, 1}}, 2, 4, 1},
        {"two packages", {{0, 0}, {1, 0}}, 2, 2, 2},
        {"no processor list", {}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        // Without processors no file is set at all, so the read itself fails instead of returning
        // an empty text.
        if (!c.processors.empty()) {
            // The lines behind the last processor's block must not be counted as another
            // processor.
            machine.Data().m_files["/proc/cpuinfo"] = CpuInfoText(c.processors, "Hardware\t: none\n") +
                                                      "Hardware\t: BCM2835\nRevision\t: a02082\n";
        }
        CpuInfo info{};
        GetCpuInfo(&info);
        EXPECT_EQ(info.m_physicalCores, c.cores) << c.what;
        EXPECT_EQ(info.m_logicalCpus, c.logical) << c.what;
        EXPECT_EQ(info.m_packages, c.packages) << c.what;
        EXPECT_EQ(info.m_kind, 1) << c.what;
    }
}

TEST(SysCpuInfo, FactsAreKeptAfterTheFirstCall) {
    FakeMachine machine;
    SetIntelMachine(machine);
    CpuInfo first{};
    GetCpuInfo(&first);
    int reads = machine.FileReads("/proc/cpuinfo");
    // Without this the later comparison of read counts would also hold if the file had never been
    // read.
    EXPECT_GT(reads, 0);

    // List and registers now contradict the first answer, so any fact gathered again would show.
    machine.Data().m_files["/proc/cpuinfo"] = CpuInfoText({{0, 0}});
    machine.SetProcessor("AuthenticAMD", 1, 0x00A20F10, 0, 0, "");
    CpuInfo again{};
    GetCpuInfo(&again);
    EXPECT_EQ(again.m_logicalCpus, 8);
    EXPECT_EQ(again.m_model, 158);
    EXPECT_EQ(GetSimdFlags(), first.m_simdFlags);
    // These getters were not called before, yet they answer from the facts GetCpuInfo left.
    EXPECT_EQ(GetPhysicalCoreCount(), 4);
    EXPECT_EQ(GetPackageCount(), 2);
    EXPECT_EQ(machine.FileReads("/proc/cpuinfo"), reads);

    ResetCachesForTesting();
    GetCpuInfo(&again);
    // After the reset the one-processor list and the new signature are seen.
    EXPECT_EQ(again.m_logicalCpus, 1);
    EXPECT_EQ(again.m_family, 25);
}

// A count of 0 is kept too: the first answer is the answer for the process.
TEST(SysCpuInfo, AnUnknownCountIsNotAskedAgain) {
    FakeMachine machine;
    EXPECT_EQ(GetLogicalCpuCount(), 0);
    EXPECT_EQ(GetPhysicalCoreCount(), 0);
    // The list would now give 2 for both counts, but the zeros stay.
    machine.Data().m_files["/proc/cpuinfo"] = CpuInfoText({{0, 0}, {0, 1}});
    EXPECT_EQ(GetLogicalCpuCount(), 0);
    EXPECT_EQ(GetPhysicalCoreCount(), 0);
}

TEST(SysCpuInfo, ThreadsAskingFirstTogetherGatherOnce) {
    FakeMachine machine;
    SetIntelMachine(machine);
    CpuInfo expected{};
    GetCpuInfo(&expected);
    // The number of reads a single caller needs is measured here, so the test does not depend on
    // how many that is.
    const int readsForOne = machine.FileReads("/proc/cpuinfo");

    ResetCachesForTesting();
    // Empties the log so that the count below covers the threads alone.
    machine.ClearLog();
    constexpr int kThreads = 8;
    std::vector<CpuInfo> seen(kThreads);
    // A starting gate: each thread takes one off and waits for 0, so all eight ask at nearly the
    // same moment.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            // Mixed entry points, so every cache is raced for.
            if (i % 2 == 0) {
                GetPhysicalCoreCount();
            }
            // Each thread writes its own element of a vector that no longer grows.
            GetCpuInfo(&seen[i]);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const CpuInfo& info : seen) {
        // Comparing the whole structure catches a field that one thread saw before it was filled.
        EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
    }
    EXPECT_EQ(machine.FileReads("/proc/cpuinfo"), readsForOne);
}

}  // namespace
}  // namespace Korvanta::Sys
