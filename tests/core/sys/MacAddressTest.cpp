// The primary Ethernet address: the default-route interface's address, the
// ethers entry of "localhost", then random bytes. Addresses are compared,
// never printed.
#include "core/sys/MacAddress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;
using Address = std::array<uint8_t, 6>;

// Plants a routing table and interface address files in a FakeMachine and checks which address
// GetPrimaryMacAddress picks. The order it must keep is the interface of a usable default route,
// then the ethers entry of "localhost", then random bytes. Route and DefaultRoute build the table
// text, and Holds compares the result without printing it. The later tests cover interface names
// that could lead outside the network folder and a machine that offers no address at all.
const char* const kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Fills the eleven tab-separated columns named in the header. Only interface, destination, flags
// and mask vary between the tests; the gateway is fixed and the other columns are 0.
std::string Route(const char* iface, const char* destination, const char* flags, const char* mask) {
    return std::string(iface) + "\t" + destination + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

// A default route has both destination and mask zero. In the flags, 1 means the route is up and 2
// that it uses a gateway, so "0003" is a live route and the "0002" used in the table below is one
// that is down.
std::string DefaultRoute(const char* iface) { return Route(iface, "00000000", "0003", "00000000"); }

const Address kEth0 = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
const Address kWlan0 = {0xaa, 0x69, 0x0b, 0xbf, 0x50, 0xac};
const Address kEthers = {0x00, 0x16, 0x3e, 0x12, 0x34, 0x56};

enum class Outcome { kEth0, kWlan0, kEthers };

// The address takes six bytes, and the two bytes after it must be zero, so the buffer needs at
// least eight bytes.
bool Holds(const uint8_t* buffer, const Address& address) {
    return std::memcmp(buffer, address.data(), 6) == 0 && buffer[6] == 0 && buffer[7] == 0;
}

TEST(SysMacAddress, DefaultRouteInterfaceThenEthers) {
    struct Case {
        const char* what;
        std::string routes;  // empty: no route file
        std::map<std::string, std::string> addresses;
        Outcome outcome;
    };
    // A route is passed over when it is down, has a nonzero destination or lacks columns, and an
    // address file when it is absent, all zero, of the wrong length or not hexadecimal. A later
    // default route replaces an earlier one only if it yields an address: eth0 then tun0 without
    // an address file still gives eth0.
    const Case cases[] = {
        {"default route", std::string(kRouteHeader) + Route("eth0", "000200C0", "0001", "00FFFFFF") + DefaultRoute("eth0"),
         {{"eth0", "02:fc:00:00:00:01\n"}},
         Outcome::kEth0},
        {"upper-case digits", std::string(kRouteHeader) + DefaultRoute("wlan0"), {{"wlan0", "AA:69:0B:BF:50:AC\n"}},
         Outcome::kWlan0},
        {"no route file", "", {{"eth0", "02:fc:00:00:00:01\n"}}, Outcome::kEthers},
        {"header only", kRouteHeader, {{"eth0", "02:fc:00:00:00:01\n"}}, Outcome::kEthers},
        {"default route down", std::string(kRouteHeader) + Route("eth0", "00000000", "0002", "00000000"),
         {{"eth0", "02:fc:00:00:00:01\n"}},
         Outcome::kEthers},
        {"only a subnet route", std::string(kRouteHeader) + Route("eth0", "000200C0", "0001", "00FFFFFF"),
         {{"eth0", "02:fc:00:00:00:01\n"}},
         Outcome::kEthers},
        {"the last default route wins", std::string(kRouteHeader) + DefaultRoute("eth0") + DefaultRoute("wlan0"),
         {{"eth0", "02:fc:00:00:00:01\n"}, {"wlan0", "aa:69:0b:bf:50:ac\n"}},
         Outcome::kWlan0},
        {"the last one with an address wins", std::string(kRouteHeader) + DefaultRoute("eth0") + DefaultRoute("tun0"),
         {{"eth0", "02:fc:00:00:00:01\n"}},
         Outcome::kEth0},
        {"all-zero address", std::string(kRouteHeader) + DefaultRoute("eth0"), {{"eth0", "00:00:00:00:00:00\n"}},
         Outcome::kEthers},
        {"short address", std::string(kRouteHeader) + DefaultRoute("eth0"), {{"eth0", "02:fc:00:00:00\n"}},
         Outcome::kEthers},
        {"long address", std::string(kRouteHeader) + DefaultRoute("eth0"),
         {{"eth0", "02:fc:00:00:00:01:02\n"}},
         Outcome::kEthers},
        {"not hexadecimal", std::string(kRouteHeader) + DefaultRoute("eth0"), {{"eth0", "02:fc:00:00:00:0g\n"}},
         Outcome::kEthers},
        {"cut route line", std::string(kRouteHeader) + "eth0\t00000000\t010200C0\t0003\n",
         {{"eth0", "02:fc:00:00:00:01\n"}},
         Outcome::kEthers},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        if (!c.routes.empty()) {
            machine.Data().m_files["/proc/net/route"] = c.routes;
        }
        for (const auto& [iface, text] : c.addresses) {
            machine.Data().m_files["/sys/class/net/" + iface + "/address"] = text;
        }
        // Set for every case, so a rejected interface leads to a known address instead of random
        // bytes that could not be compared.
        machine.Data().m_ethers["localhost"] = kEthers;
        uint8_t buffer[kMacAddressBufferSize];
        // A nonzero fill makes Holds fail if the two trailing bytes are not written.
        std::memset(buffer, 0xEE, sizeof buffer);
        GetPrimaryMacAddress(buffer);
        const Address& expected = c.outcome == Outcome::kEth0 ? kEth0 : c.outcome == Outcome::kWlan0 ? kWlan0 : kEthers;
        EXPECT_TRUE(Holds(buffer, expected)) << c.what;
    }
}

TEST(SysMacAddress, InterfaceNamesNeverLeaveTheNetworkFolder) {
    FakeMachine machine;
    // All three are live default routes, so only the name can rule them out. The last has 21
    // characters, more than the 15 Linux allows for an interface name.
    machine.Data().m_files["/proc/net/route"] =
        std::string(kRouteHeader) + DefaultRoute("..") + DefaultRoute("../../etc") + DefaultRoute("averyveryverylongname");
    machine.Data().m_ethers["localhost"] = kEthers;
    uint8_t buffer[kMacAddressBufferSize];
    GetPrimaryMacAddress(buffer);
    EXPECT_TRUE(Holds(buffer, kEthers));
    // The result alone would not show an attempted read, since the files do not exist. The read
    // log proves that no path was even built and tried.
    for (const std::string& path : machine.ReadPaths()) {
        EXPECT_EQ(path.find("/sys/class/net/"), std::string::npos) << path;
    }
}

TEST(SysMacAddress, WithoutInterfaceOrEthersEntryTheBytesAreRandom) {
    FakeMachine machine;
    // An entry for another host must not be taken in place of the one for "localhost".
    machine.Data().m_ethers["otherhost"] = kEthers;
    uint8_t first[kMacAddressBufferSize];
    uint8_t second[kMacAddressBufferSize];
    GetPrimaryMacAddress(first);
    GetPrimaryMacAddress(second);
    // Could fail by chance only if both calls drew the same six bytes.
    EXPECT_NE(std::memcmp(first, second, 6), 0);
    EXPECT_EQ(first[6] | first[7] | second[6] | second[7], 0);
}

}  // namespace
}  // namespace Korvanta::Sys
