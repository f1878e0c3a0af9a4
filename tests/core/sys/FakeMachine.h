// A machine made of test data: the machine fact sources answer from the
// fields below, so processor, memory, names, addresses, system version and
// volumes are whatever a test says. Installing one forgets the kept
// processor facts; the destructor restores the machine's own sources.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/MachineFacts.h"

namespace KvTest {

using CpuidRegisters = std::array<uint32_t, 4>;  // eax, ebx, ecx, edx

struct FakeMachineData {
    std::map<uint32_t, CpuidRegisters> m_cpuid;  // no entries: no cpuid instruction
    std::map<std::string, std::string> m_files;  // readText answers
    std::optional<uint64_t> m_memory;
    std::optional<std::string> m_hostName;
    std::optional<std::string> m_computerName;
    std::optional<Korvanta::Platform::SystemName> m_systemName;
    std::map<std::string, std::array<uint8_t, 6>> m_ethers;
    std::optional<std::string> m_workingDirectory;
    std::map<std::string, uint64_t> m_volumes;  // existing paths and their volume's size
    std::set<std::string> m_failingPaths;       // lookups that fail for another reason
};

class FakeMachine {
public:
    FakeMachine();
    ~FakeMachine();
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    // Change only while no other thread asks for machine facts.
    FakeMachineData& Data() { return s_data; }

    // Sets leaf 0 with the vendor text (and the highest leaf), leaf 1 with the
    // signature and feature words, and the brand string leaves.
    void SetProcessor(const char* vendor, uint32_t maxLeaf, uint32_t signature, uint32_t featuresEcx,
                      uint32_t featuresEdx, const char* brand);

    int FileReads(const std::string& path) const;
    std::vector<std::string> ReadPaths() const;
    std::vector<std::string> VolumeLookups() const;
    void ClearLog();

private:
    static FakeMachineData s_data;
    static std::mutex s_logMutex;
    static std::vector<std::string> s_reads;
    static std::vector<std::string> s_lookups;
    Korvanta::Platform::MachineFactSources m_sources;

    friend struct FakeMachineSources;
};

// A /proc/cpuinfo text with the given processors, each line "key\t: value".
struct FakeProcessor {
    int m_package;  // -1: no "physical id" line
    int m_core;     // -1: no "core id" line
};
std::string CpuInfoText(const std::vector<FakeProcessor>& processors, const std::string& extraLines = "");

}  // namespace KvTest
