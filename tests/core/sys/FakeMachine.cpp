// The sources of a FakeMachine, answering from its data.
#include "tests/core/sys/FakeMachine.h"

#include <cstring>

#include "core/CoreTesting.h"
#include "core/sys/CpuInfo.h"
#include "platform/PlatformTesting.h"

namespace KvTest {

// Replaces the machine with one shared record while a FakeMachine lives: the constructor hands a
// set of static functions to the platform layer, and these answer from whatever the test has put
// in. They receive no object, so the record is static as well and only one FakeMachine may live at
// a time. File reads and volume lookups are logged under a mutex because several threads may ask
// together. The record itself has no lock, so it must not be changed while they do.
FakeMachineData FakeMachine::s_data;
std::mutex FakeMachine::s_logMutex;
std::vector<std::string> FakeMachine::s_reads;
std::vector<std::string> FakeMachine::s_lookups;

// For a fact that is not set, each function returns before it touches its output, so the caller's
// value stays as it was.
struct FakeMachineSources {
    // The subleaf is ignored, so each subleaf of a leaf gets the same registers.
    static bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
        (void)subleaf;
        auto it = FakeMachine::s_data.m_cpuid.find(leaf);
        if (it == FakeMachine::s_data.m_cpuid.end()) {
            return false;
        }
        // Sixteen bytes are the four registers in the order eax, ebx, ecx, edx.
        std::memcpy(registers, it->second.data(), 16);
        return true;
    }

    static bool ReadText(const char* path, std::string* text) {
        {
            // Logged before the search, so a read of a missing file counts too. The lock covers
            // the log only.
            std::lock_guard<std::mutex> hold(FakeMachine::s_logMutex);
            FakeMachine::s_reads.push_back(path);
        }
        auto it = FakeMachine::s_data.m_files.find(path);
        if (it == FakeMachine::s_data.m_files.end()) {
            return false;
        }
        *text = it->second;
        return true;
    }

    static bool Memory(uint64_t* bytes) {
        // An unset size is a failure, which differs from a size set to 0.
        if (!FakeMachine::s_data.m_memory) {
            return false;
        }
        *bytes = *FakeMachine::s_data.m_memory;
        return true;
    }

    static bool Host(std::string* name) {
        if (!FakeMachine::s_data.m_hostName) {
            return false;
        }
        *name = *FakeMachine::s_data.m_hostName;
        return true;
    }

    static bool Computer(std::string* name) {
        if (!FakeMachine::s_data.m_computerName) {
            return false;
        }
        *name = *FakeMachine::s_data.m_computerName;
        return true;
    }

    static bool Uname(Korvanta::Platform::SystemName* name) {
        if (!FakeMachine::s_data.m_systemName) {
            return false;
        }
        *name = *FakeMachine::s_data.m_systemName;
        return true;
    }

    static bool Ethers(const char* host, uint8_t address[6]) {
        auto it = FakeMachine::s_data.m_ethers.find(host);
        if (it == FakeMachine::s_data.m_ethers.end()) {
            return false;
        }
        std::memcpy(address, it->second.data(), 6);
        return true;
    }

    static bool WorkingDirectory(std::string* path) {
        if (!FakeMachine::s_data.m_workingDirectory) {
            return false;
        }
        *path = *FakeMachine::s_data.m_workingDirectory;
        return true;
    }

    static Korvanta::Platform::PathLookup Volume(const char* path, uint64_t* bytes) {
        {
            std::lock_guard<std::mutex> hold(FakeMachine::s_logMutex);
            FakeMachine::s_lookups.push_back(path);
        }
        // Comes before the volume search, so a path entered in both places fails.
        if (FakeMachine::s_data.m_failingPaths.count(path) != 0) {
            return Korvanta::Platform::PathLookup::kFailed;
        }
        auto it = FakeMachine::s_data.m_volumes.find(path);
        if (it == FakeMachine::s_data.m_volumes.end()) {
            return Korvanta::Platform::PathLookup::kNotFound;
        }
        *bytes = it->second;
        return Korvanta::Platform::PathLookup::kFound;
    }
};

FakeMachine::FakeMachine()
    : m_sources{FakeMachineSources::Cpuid, FakeMachineSources::ReadText, FakeMachineSources::Memory,
                FakeMachineSources::Host,  FakeMachineSources::Computer, FakeMachineSources::Uname,
                FakeMachineSources::Ethers, FakeMachineSources::WorkingDirectory, FakeMachineSources::Volume} {
    // The data and log of the last machine go first, then the sources are installed, and the
    // caches are dropped at the end so that the next question reaches this machine.
    s_data = FakeMachineData{};
    ClearLog();
    // The platform gets the address of a member, so the destructor has to take it back before the
    // object is gone.
    Korvanta::Platform::SetMachineSourcesForTesting(&m_sources);
    Korvanta::Sys::ResetCachesForTesting();
}

FakeMachine::~FakeMachine() {
    Korvanta::Platform::SetMachineSourcesForTesting(nullptr);
    // Keeps the invented facts from being served to a later test.
    Korvanta::Sys::ResetCachesForTesting();
    s_data = FakeMachineData{};
}

namespace {

// Packs four characters into a word, the first in the lowest byte: "Genu" becomes 0x756E6547.
// Positions past the end give zero bytes, so a short or empty text is never read beyond its
// terminator.
uint32_t Word(const char* text, size_t at) {
    uint32_t word = 0;
    size_t length = std::strlen(text);
    for (size_t i = 0; i < 4; ++i) {
        // The cast to an unsigned byte keeps a character above 0x7F from spreading its sign over
        // the higher bytes.
        uint8_t c = at + i < length ? static_cast<uint8_t>(text[at + i]) : 0;
        word |= static_cast<uint32_t>(c) << (8 * i);
    }
    return word;
}

}  // namespace

void FakeMachine::SetProcessor(const char* vendor, uint32_t maxLeaf, uint32_t signature, uint32_t featuresEcx,
                               uint32_t featuresEdx, const char* brand) {
    // cpuid spreads the vendor over ebx, edx and ecx, while the array runs ebx, ecx, edx; hence
    // the offsets 0, 8, 4. "GenuineIntel" is stored as "Genu", "ntel", "ineI".
    s_data.m_cpuid[0] = {maxLeaf, Word(vendor, 0), Word(vendor, 8), Word(vendor, 4)};
    s_data.m_cpuid[1] = {signature, 0, featuresEcx, featuresEdx};
    // Announces extended leaves up to 0x80000008, which covers the three brand leaves below.
    s_data.m_cpuid[0x80000000u] = {0x80000008u, 0, 0, 0};
    // Three leaves of 16 bytes hold 48 characters; a longer brand is cut and a shorter one is
    // filled up with zeros.
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
        size_t at = 16 * leaf;
        s_data.m_cpuid[0x80000002u + leaf] = {Word(brand, at), Word(brand, at + 4), Word(brand, at + 8),
                                              Word(brand, at + 12)};
    }
}

int FakeMachine::FileReads(const std::string& path) const {
    std::lock_guard<std::mutex> hold(s_logMutex);
    int count = 0;
    for (const std::string& read : s_reads) {
        count += read == path ? 1 : 0;
    }
    return count;
}

std::vector<std::string> FakeMachine::ReadPaths() const {
    std::lock_guard<std::mutex> hold(s_logMutex);
    // The copy is made while the lock is held, so the caller can go through it without one.
    return s_reads;
}

std::vector<std::string> FakeMachine::VolumeLookups() const {
    std::lock_guard<std::mutex> hold(s_logMutex);
    return s_lookups;
}

void FakeMachine::ClearLog() {
    std::lock_guard<std::mutex> hold(s_logMutex);
    s_reads.clear();
    s_lookups.clear();
}

// Writes one block for each processor, numbered by position. extraLines goes into each block
// unchanged, so it has to end with its own newline or the next key would join its last line. An
// empty list gives an empty text.
std::string CpuInfoText(const std::vector<FakeProcessor>& processors, const std::string& extraLines) {
    std::string text;
    for (size_t i = 0; i < processors.size(); ++i) {
        text += "processor\t: " + std::to_string(i) + "\n";
        text += extraLines;
        // A negative id leaves the line out, as on machines that do not report it; 0 is a real id.
        if (processors[i].m_package >= 0) {
            text += "physical id\t: " + std::to_string(processors[i].m_package) + "\n";
        }
        if (processors[i].m_core >= 0) {
            text += "core id\t\t: " + std::to_string(processors[i].m_core) + "\n";
        }
        // The blank line ends the processor's block.
        text += "\n";
    }
    return text;
}

}  // namespace KvTest
