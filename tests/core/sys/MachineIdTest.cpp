// The identity block and the machine identifier from known inputs. The
// expected block is laid out here byte by byte and digested with SHA-1; the
// identifier is only ever compared, never printed.
#include "core/sys/MachineId.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/hash/SHA1.h"
#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;

// The expected block, written field by field.
class ExpectedBlock {
public:
    // Starts with all 296 bytes zero, so a field that a test does not set, and the two bytes after
    // the address, are expected to be zero. The host name takes offsets 0 to 255, the address 256
    // to 261, the processor words 264 to 279, the memory size 280 to 287 and the volume size 288
    // to 295.
    ExpectedBlock() : m_bytes(296, 0) {}
    // At most 255 characters are copied, which keeps byte 255 as the terminator however long the
    // name is.
    void Host(const std::string& name) { std::memcpy(m_bytes.data(), name.data(), std::min<size_t>(name.size(), 255)); }
    void Mac(const uint8_t (&address)[6]) { std::memcpy(m_bytes.data() + 256, address, 6); }
    void Cpu(uint32_t kind, uint32_t simd, uint32_t cores, uint32_t logical) {
        Put(264, kind, 4);
        Put(268, simd, 4);
        Put(272, cores, 4);
        Put(276, logical, 4);
    }
    void Memory(uint64_t bytes) { Put(280, bytes, 8); }
    void Volume(uint64_t bytes) { Put(288, bytes, 8); }

    const uint8_t* Data() const { return m_bytes.data(); }
    // The identifier is the first 16 of the 20 digest bytes, taken over the whole block including
    // its padding and unused zeros.
    void Identifier(uint8_t id[16]) const {
        uint8_t digest[Hash::kSHA1DigestSize];
        Hash::SHA1Digest(digest, m_bytes.data(), m_bytes.size());
        std::memcpy(id, digest, 16);
    }

private:
    // Writes the lowest byte first whatever the byte order of the host: Put(272, 2, 4) stores 02
    // 00 00 00. A size above 8 would shift a 64-bit value too far.
    void Put(size_t at, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    std::vector<uint8_t> m_bytes;
};

// Offset of the first differing byte, or -1; offsets say where without
// showing the machine's facts.
long FirstDifference(const uint8_t* a, const uint8_t* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

const uint8_t kAddress[6] = {0x02, 0xfc, 0x00, 0x12, 0x34, 0x01};

// Sets every input of the block to a fixed value. The numbers must agree with the ones written
// into ExpectedBlock by the first test, and with kAddress, so a change here needs the same change
// there.
void SetKnownMachine(FakeMachine& machine) {
    auto& d = machine.Data();
    d.m_hostName = "build-host-01";
    d.m_files["/proc/net/route"] =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    d.m_files["/sys/class/net/eth0/address"] = "02:fc:00:12:34:01\n";
    machine.SetProcessor("GenuineIntel", 1, 0x000906EA, 0x7FFAFBFF, 0xBFEBFBFF, "Intel(R) Core(TM) i7-8700");
    // Four entries but only two different package and core pairs, which gives the 2 cores and 4
    // logical processors expected in the block.
    d.m_files["/proc/cpuinfo"] = KvTest::CpuInfoText({{0, 0}, {0, 1}, {0, 0}, {0, 1}});
    d.m_memory = 17179869184ull;
    d.m_workingDirectory = "/srv/games/current";
    // The volume is looked up by the working directory, so this key must be the same path as
    // m_workingDirectory.
    d.m_volumes["/srv/games/current"] = 500107862016ull;
}

TEST(SysMachineId, BlockAndIdentifierFromKnownInputs) {
    FakeMachine machine;
    SetKnownMachine(machine);

    ExpectedBlock expected;
    expected.Host("build-host-01");
    expected.Mac(kAddress);
    expected.Cpu(1, 0x2 | 0x4 | 0x10 | 0x80 | 0x100, 2, 4);
    expected.Memory(17179869184ull);
    expected.Volume(500107862016ull);

    uint8_t block[kIdentityBlockSize];
    // Nonzero bytes beforehand reveal any padding that the builder leaves unwritten.
    std::memset(block, 0xEE, sizeof block);
    BuildMachineIdentityBlock(block);
    EXPECT_EQ(FirstDifference(block, expected.Data(), kIdentityBlockSize), -1);

    uint8_t wanted[kMachineIdSize];
    expected.Identifier(wanted);
    // The direct computation and the public getter are checked against the same digest, so neither
    // can drift from the other unnoticed.
    MachineId computed;
    ComputeMachineId(computed);
    EXPECT_TRUE(MachineIdEquals(computed, wanted));
    MachineId got;
    EXPECT_TRUE(GetMachineId(got));
    EXPECT_TRUE(MachineIdEquals(got, wanted));
}

TEST(SysMachineId, FailedInputsLeaveZerosInTheirPlaces) {
    FakeMachine machine;
    // Host name, processor facts, memory and volume all unknown; the address
    // comes from the ethers entry so the result is repeatable.
    machine.Data().m_ethers["localhost"] = {0x02, 0xfc, 0x00, 0x12, 0x34, 0x01};

    ExpectedBlock expected;
    // The failed host name query does not leave its field empty: its fallback text goes into the
    // block and so into the digest.
    expected.Host("<unknown>");
    expected.Mac(kAddress);
    // The kind stays 1 even when nothing is known about the processor; just the other three words
    // fall to zero.
    expected.Cpu(1, 0, 0, 0);

    uint8_t block[kIdentityBlockSize];
    BuildMachineIdentityBlock(block);
    EXPECT_EQ(FirstDifference(block, expected.Data(), kIdentityBlockSize), -1);

    uint8_t wanted[kMachineIdSize];
    expected.Identifier(wanted);
    MachineId got;
    EXPECT_TRUE(GetMachineId(got));
    EXPECT_TRUE(MachineIdEquals(got, wanted));
}

TEST(SysMachineId, LongHostNameFillsItsFieldAndNoMore) {
    FakeMachine machine;
    SetKnownMachine(machine);
    machine.Data().m_hostName = std::string(400, 'h');

    uint8_t block[kIdentityBlockSize];
    BuildMachineIdentityBlock(block);
    // The temporary string lives until the end of this whole expression, so the pointer stays
    // valid during the comparison.
    EXPECT_EQ(FirstDifference(block, reinterpret_cast<const uint8_t*>(std::string(255, 'h').data()), 255), -1);
    // Of the 400 characters 255 are kept. Byte 255 is the terminator, and the address must still
    // start right after it.
    EXPECT_EQ(block[255], 0);
    EXPECT_EQ(block[256], kAddress[0]);
}

TEST(SysMachineId, EachInputChangesTheIdentifier) {
    struct Change {
        const char* what;
        void (*apply)(FakeMachine&);
    };
    // Each entry alters one fact of the known machine, so a failure names the input that no longer
    // reaches the digest. The processor list drops from four entries to two but keeps both cores,
    // which changes only the logical count from 4 to 2.
    const Change changes[] = {
        {"host name", [](FakeMachine& m) { m.Data().m_hostName = "build-host-02"; }},
        {"address", [](FakeMachine& m) { m.Data().m_files["/sys/class/net/eth0/address"] = "02:fc:00:12:34:02\n"; }},
        {"logical processors",
         [](FakeMachine& m) { m.Data().m_files["/proc/cpuinfo"] = KvTest::CpuInfoText({{0, 0}, {0, 1}}); }},
        {"memory", [](FakeMachine& m) { m.Data().m_memory = 17179869184ull + 4096; }},
        {"volume", [](FakeMachine& m) { m.Data().m_volumes["/srv/games/current"] = 1; }},
    };
    MachineId base;
    {
        // This machine lives in its own scope because the fake's data is static: it has to be gone
        // before the loop installs the next one.
        FakeMachine machine;
        SetKnownMachine(machine);
        GetMachineId(base);
        MachineId again;
        GetMachineId(again);
        EXPECT_TRUE(MachineIdEquals(base, again)) << "not repeatable";
    }
    for (const Change& change : changes) {
        FakeMachine machine;
        SetKnownMachine(machine);
        change.apply(machine);
        MachineId changed;
        GetMachineId(changed);
        EXPECT_FALSE(MachineIdEquals(base, changed)) << change.what;
    }
}

// No primary interface and no ethers entry for "localhost": the address is
// random, so two identifiers differ.
TEST(SysMachineId, WithoutAnyAddressTwoIdentifiersDiffer) {
    FakeMachine machine;
    SetKnownMachine(machine);
    // The address file of eth0 is still there, but without a default route nothing leads to it,
    // and no ethers entry was set.
    machine.Data().m_files.erase("/proc/net/route");
    MachineId first;
    MachineId second;
    GetMachineId(first);
    GetMachineId(second);
    EXPECT_FALSE(MachineIdEquals(first, second));
}

TEST(SysMachineId, Equality) {
    const uint8_t a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t b[17];
    std::memcpy(b, a, 16);
    b[16] = 99;  // beyond the identifier: not compared
    EXPECT_TRUE(MachineIdEquals(a, b));
    // The first, a middle and the last byte are tried in turn, each with a single bit flipped, to
    // show that the comparison covers all sixteen bytes.
    for (size_t at : {0u, 7u, 15u}) {
        uint8_t c[16];
        std::memcpy(c, a, 16);
        c[at] ^= 0x80;
        EXPECT_FALSE(MachineIdEquals(a, c)) << at;
    }
    EXPECT_FALSE(MachineIdEquals(a, nullptr));
    EXPECT_FALSE(MachineIdEquals(nullptr, a));
    // Two missing identifiers do not count as equal, so a null can never match anything.
    EXPECT_FALSE(MachineIdEquals(nullptr, nullptr));
}

}  // namespace
}  // namespace Korvanta::Sys
