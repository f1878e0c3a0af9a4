// The machine's own sources on this machine: every fact the core asks for
// is there and plausible, and cpuid agrees with the kernel's processor list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/CoreTesting.h"
#include "core/sys/CpuInfo.h"
#include "core/sys/HardwareInfo.h"
#include "core/sys/MachineId.h"
#include "core/sys/Names.h"
#include "core/sys/OsVersion.h"
#include "core/sys/Volume.h"
#include "platform/MachineFacts.h"
#include "platform/PlatformTesting.h"

namespace Korvanta::Sys {
namespace {

// Runs the queries on the real machine instead of a fake one, so it checks plausibility and
// agreement rather than fixed values. The fixture selects the machine's own sources and drops the
// cached facts before and after each test, so nothing kept under other sources leaks in or out. On
// x86 the processor facts are gathered twice, with cpuid and without it, and compared.
class SysSystemMachine : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::SetMachineSourcesForTesting(nullptr);
        ResetCachesForTesting();
    }
    void TearDown() override {
        Platform::SetMachineSourcesForTesting(nullptr);
        ResetCachesForTesting();
    }
};

TEST_F(SysSystemMachine, FactsArePlausible) {
    CpuInfo info{};
    EXPECT_TRUE(GetCpuInfo(&info));
    EXPECT_GE(info.m_logicalCpus, 1);
    EXPECT_GE(info.m_physicalCores, 1);
    EXPECT_LE(info.m_physicalCores, info.m_logicalCpus);
    EXPECT_GE(info.m_packages, 1);
    EXPECT_EQ(info.m_kind, 1);
    EXPECT_GT(GetPhysicalMemory(), 0u);

    char host[kHostNameSize];
    GetHostName(host);
    EXPECT_GT(std::strlen(host), 0u);
    char name[128];
    EXPECT_GT(std::strlen(GetMachineName(name, sizeof name)), 0u);

    OsVersion version{};
    GetOsVersion(&version);
    EXPECT_EQ(version.m_versionQueryAnswered, 1);
    EXPECT_GT(version.m_major, 0);
    std::string text;
    // The product name is compared only where the system supplies one, and cut as the record cuts
    // it.
    if (Platform::SystemVersionText("ProductName", &text)) {
        EXPECT_STREQ(version.m_productName, text.substr(0, kOsProductNameSize - 1).c_str());
    }

    EXPECT_GT(GetVolumeTotalBytes(), 0u);
}

TEST_F(SysSystemMachine, IdentifierIsStableWhereThereIsAnAddress) {
    uint8_t address[6];
    MachineId first;
    MachineId second;
    EXPECT_TRUE(GetMachineId(first));
    EXPECT_TRUE(GetMachineId(second));
    // Without an interface address or an ethers entry the identifier is built from random bytes,
    // so two calls may rightly differ and are not compared.
    if (Platform::PrimaryMacAddress(address) || Platform::EthersAddress("localhost", address)) {
        EXPECT_TRUE(MachineIdEquals(first, second));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Reports that cpuid is unavailable, which sends the queries to the kernel's processor list.
bool NoCpuid(uint32_t, uint32_t, uint32_t*) { return false; }

TEST_F(SysSystemMachine, CpuidAgreesWithTheProcessorList) {
    CpuInfo fromCpuid{};
    GetCpuInfo(&fromCpuid);
    char vendor[32];
    GetCpuVendor(vendor, sizeof vendor);

    // Starts from the real sources and replaces cpuid alone, so the second pass reads the same
    // machine by its other route.
    Platform::MachineFactSources withoutCpuid = Platform::SystemMachineSources();
    withoutCpuid.cpuid = NoCpuid;
    Platform::SetMachineSourcesForTesting(&withoutCpuid);
    // Without this the facts kept from the first pass would answer again, and the comparison would
    // hold trivially.
    ResetCachesForTesting();
    CpuInfo fromList{};
    GetCpuInfo(&fromList);
    char listed[32];
    GetCpuVendor(listed, sizeof listed);
    // Puts the real sources back while withoutCpuid still exists; it is a local variable and ends
    // with this test.
    Platform::SetMachineSourcesForTesting(nullptr);

    EXPECT_EQ(fromCpuid.m_family, fromList.m_family);
    EXPECT_EQ(fromCpuid.m_model, fromList.m_model);
    EXPECT_EQ(fromCpuid.m_stepping, fromList.m_stepping);
    EXPECT_STREQ(vendor, listed);
    EXPECT_EQ(fromCpuid.m_logicalCpus, fromList.m_logicalCpus);
}
#endif

}  // namespace
}  // namespace Korvanta::Sys
