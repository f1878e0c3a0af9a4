// The computer's and the host's names with their fallbacks and bounds.
#include "core/sys/Names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;

// Sets the name sources of a FakeMachine and checks what GetHostName and GetMachineName write,
// with a marker byte after the buffer to catch overruns. Both give "<unknown>" when the source has
// no answer and cut long names to leave room for the terminator. They differ on an empty answer:
// the host name stays empty, while the machine name takes the fallback.
TEST(SysNames, HostNameAndItsFallback) {
    struct Case {
        std::optional<std::string> source;
        std::string expected;
    };
    const Case cases[] = {
        {std::string("build-host-01"), "build-host-01"},
        {std::nullopt, "<unknown>"},
        {std::string(""), ""},  // answered, if empty
        {std::string(300, 'h'), std::string(255, 'h')},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Data().m_hostName = c.source;
        char buffer[kHostNameSize + 1];
        std::memset(buffer, 'x', sizeof buffer);
        GetHostName(buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[kHostNameSize], 'x');
    }
}

TEST(SysNames, MachineNameAndItsFallback) {
    struct Case {
        std::optional<std::string> source;
        size_t size;
        std::string expected;
    };
    // The fallback is cut like any other name: size 4 leaves room for "<un" and the terminator,
    // and size 1 for the terminator alone.
    const Case cases[] = {
        {std::string("Dana's Workstation"), 64, "Dana's Workstation"},
        {std::string("Dana's Workstation"), 6, "Dana'"},
        {std::nullopt, 64, "<unknown>"},
        {std::string(""), 64, "<unknown>"},
        {std::nullopt, 4, "<un"},
        {std::nullopt, 1, ""},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Data().m_computerName = c.source;
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetMachineName(buffer, c.size), buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[c.size], 'x');
    }
    FakeMachine machine;
    // A null buffer is handed back as it came, in line with the function returning its argument.
    EXPECT_EQ(GetMachineName(nullptr, 16), nullptr);
}

}  // namespace
}  // namespace Korvanta::Sys
