// Memory, model and vendor texts: whole-or-nothing copies of the hardware
// query texts and the always-terminated maker's name.
#include "core/sys/HardwareInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;

// Checks the hardware queries against a FakeMachine whose memory size, product name file and
// processor registers are set by each test. A query is then called on a local buffer prefilled
// with a marker, so that both the text and the bytes after the given size can be examined. Model,
// processor vendor and brand share one table because they follow the same rule: the whole text
// with its terminator, or only zeros. The machine vendor follows another rule, a cut but
// terminated text, and has its own test.
constexpr const char* kProductNamePath = "/sys/devices/virtual/dmi/id/product_name";

bool AllZero(const char* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(SysHardwareInfo, PhysicalMemory) {
    FakeMachine machine;
    // No memory size is set yet, and an unknown size is reported as 0.
    EXPECT_EQ(GetPhysicalMemory(), 0u);
    machine.Data().m_memory = 17179869184ull;
    EXPECT_EQ(GetPhysicalMemory(), 17179869184ull);
    // Read on every call, not kept.
    machine.Data().m_memory = 8589934592ull;
    EXPECT_EQ(GetPhysicalMemory(), 8589934592ull);
}

TEST(SysHardwareInfo, TextsFitWholeOrLeaveTheBufferZeroed) {
    struct Case {
        const char* what;
        void (*get)(char*, size_t);
        const char* fact;  // null: the machine does not tell it
        size_t size;
        const char* expected;  // null: the whole buffer zeroed
    };
    // The sizes count the terminator. "MacBookPro5,1" has 13 characters, so 14 bytes hold it and
    // 13 bytes give zeros rather than a cut name; "GenuineIntel" has 12 and needs 13. A trailing
    // newline is trimmed, and a text of blanks counts as unknown.
    const Case cases[] = {
        {"model", GetModel, "MacBookPro5,1\n", 32, "MacBookPro5,1"},
        {"model, exact fit", GetModel, "MacBookPro5,1", 14, "MacBookPro5,1"},
        {"model, one byte short", GetModel, "MacBookPro5,1", 13, nullptr},
        {"model, one byte", GetModel, "MacBookPro5,1", 1, nullptr},
        {"model unknown", GetModel, nullptr, 32, nullptr},
        {"model blank", GetModel, "  \n", 32, nullptr},
        {"vendor", GetCpuVendor, "GenuineIntel", 13, "GenuineIntel"},
        {"vendor, no room for the end", GetCpuVendor, "GenuineIntel", 12, nullptr},
        {"vendor unknown", GetCpuVendor, nullptr, 13, nullptr},
        {"brand", GetCpuBrand, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 49,
         "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"},
        {"brand too long", GetCpuBrand, "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 16, nullptr},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        if (c.fact != nullptr) {
            // The query under test decides where the fact is planted: the model comes from a file,
            // the vendor and brand from the processor registers.
            if (c.get == GetModel) {
                machine.Data().m_files[kProductNamePath] = c.fact;
            } else if (c.get == GetCpuVendor) {
                machine.SetProcessor(c.fact, 1, 0x906EA, 0, 0, "");
            } else {
                machine.SetProcessor("GenuineIntel", 1, 0x906EA, 0, 0, c.fact);
            }
        }
        // Must stay larger than the largest size in the table, 49, because the byte at
        // buffer[c.size] is read below.
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        c.get(buffer, c.size);
        if (c.expected == nullptr) {
            EXPECT_TRUE(AllZero(buffer, c.size)) << c.what;
        } else {
            EXPECT_STREQ(buffer, c.expected) << c.what;
        }
        EXPECT_EQ(buffer[c.size], 'x') << c.what << ": wrote past the buffer";
    }
}

TEST(SysHardwareInfo, NullOrEmptyBuffersAreLeftAlone) {
    FakeMachine machine;
    machine.Data().m_files[kProductNamePath] = "X";
    // With size 0 a single stray write, even of a terminator, would change this byte.
    char canary = 'x';
    GetModel(&canary, 0);
    GetCpuVendor(&canary, 0);
    GetMachineVendor(&canary, 0);
    EXPECT_EQ(canary, 'x');
    GetModel(nullptr, 16);
    GetCpuBrand(nullptr, 16);
    GetMachineVendor(nullptr, 16);
}

TEST(SysHardwareInfo, MachineVendorIsAlwaysTerminated) {
    const std::string vendor = "Apple Computer, Inc.";
    // The vendor text has 20 characters: size 21 is the first that holds it whole, size 20 drops
    // the final dot, and size 1 leaves just the terminator.
    for (size_t size : {1u, 2u, 8u, 20u, 21u, 64u}) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        GetMachineVendor(buffer, size);
        EXPECT_EQ(std::string(buffer), vendor.substr(0, size - 1)) << size;
        EXPECT_EQ(buffer[size], 'x') << size;
    }
}

}  // namespace
}  // namespace Korvanta::Sys
