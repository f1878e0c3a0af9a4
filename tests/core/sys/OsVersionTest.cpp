// The OS version record from kernel release texts and os-release files,
// and the os-release reading itself.
#include "core/sys/OsVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/MachineFacts.h"
#include "tests/core/sys/FakeMachine.h"

namespace Korvanta::Sys {
namespace {

using KvTest::FakeMachine;

// Feeds kernel release texts and os-release files through a FakeMachine and checks the record that
// GetOsVersion fills. The version numbers come from the kernel release, the product name and build
// from NAME and BUILD_ID in os-release, and either half can be missing without harming the other.
// Records are mostly prefilled with a nonzero pattern so that a field left unwritten shows up. The
// last test calls ParseOsReleaseValue directly to pin down its quoting and key matching.
Platform::SystemName Release(const char* release) {
    Platform::SystemName name;
    name.m_sysname = "Linux";
    name.m_release = release;
    name.m_machine = "x86_64";
    return name;
}

TEST(SysOsVersion, NumbersFromTheKernelRelease) {
    struct Case {
        const char* release;
        int32_t major, minor, patch;
    };
    // Reading stops at the first part that is not a number, so "7.x.3" gives 7, 0, 0 and the 3 is
    // not picked up. In the eleven-digit case nine digits are taken and the next character is
    // another digit instead of a dot, so minor and patch stay 0. The limit also keeps each number
    // within an int32_t.
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"6.18.44-fc-v4990", 6, 18, 44},
        {"5.10", 5, 10, 0},
        {"4", 4, 0, 0},
        {"3.2.0.4", 3, 2, 0},
        {"", 0, 0, 0},
        {"custom", 0, 0, 0},
        {"7.x.3", 7, 0, 0},
        {"99999999999.1.2", 999999999, 0, 0},  // no more than nine digits per number
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Data().m_systemName = Release(c.release);
        OsVersion version;
        std::memset(&version, 0x5A, sizeof version);
        GetOsVersion(&version);
        EXPECT_EQ(version.m_major, c.major) << c.release;
        EXPECT_EQ(version.m_minor, c.minor) << c.release;
        EXPECT_EQ(version.m_patch, c.patch) << c.release;
        EXPECT_EQ(version.m_reserved[0], 0);
        EXPECT_EQ(version.m_reserved[1], 0);
        // The flag says that the system gave a release text, not that it held numbers: it is 1
        // even for "" and "custom".
        EXPECT_EQ(version.m_versionQueryAnswered, 1) << c.release;
    }
}

TEST(SysOsVersion, TextsFromOsRelease) {
    FakeMachine machine;
    machine.Data().m_systemName = Release("6.1.0-18-amd64");
    machine.Data().m_files["/etc/os-release"] =
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
        "BUILD_ID=20240210\n";
    OsVersion version{};
    GetOsVersion(&version);
    // PRETTY_NAME stands first in the file and ends in the same letters, yet only the exact key
    // NAME supplies the product.
    EXPECT_STREQ(version.m_productName, "Debian GNU/Linux");
    EXPECT_STREQ(version.m_buildVersion, "20240210");
}

TEST(SysOsVersion, MissingPartsGiveZerosAndEmptyTexts) {
    struct Case {
        const char* what;
        bool uname;
        const char* etc;  // null: no such file
        const char* usrLib;
        const char* product;
        const char* build;
    };
    // The files are not merged: once /etc/os-release exists, the copy under /usr/lib is not
    // consulted, even when the first is empty and so gives no name.
    const Case cases[] = {
        {"nothing", false, nullptr, nullptr, "", ""},
        {"no build id", true, "NAME=Arch\n", nullptr, "Arch", ""},
        {"only the vendor's copy", true, nullptr, "NAME='Fedora Linux'\nBUILD_ID=\"f39\"\n", "Fedora Linux", "f39"},
        {"the /etc copy wins", true, "NAME=Local\n", "NAME=Vendor\n", "Local", ""},
        {"empty file", true, "", "NAME=Vendor\n", "", ""},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        if (c.uname) {
            machine.Data().m_systemName = Release("6.1.0");
        }
        if (c.etc != nullptr) {
            machine.Data().m_files["/etc/os-release"] = c.etc;
        }
        if (c.usrLib != nullptr) {
            machine.Data().m_files["/usr/lib/os-release"] = c.usrLib;
        }
        OsVersion version;
        std::memset(&version, 0x5A, sizeof version);
        GetOsVersion(&version);
        EXPECT_STREQ(version.m_productName, c.product) << c.what;
        EXPECT_STREQ(version.m_buildVersion, c.build) << c.what;
        EXPECT_EQ(version.m_versionQueryAnswered, c.uname ? 1 : 0) << c.what;
        if (!c.uname) {
            EXPECT_EQ(version.m_major, 0);
            EXPECT_EQ(version.m_minor, 0);
            EXPECT_EQ(version.m_patch, 0);
        }
    }
}

TEST(SysOsVersion, LongTextsAreCutAndTerminated) {
    FakeMachine machine;
    // Both values exceed their fields, so each must end up as size - 1 characters and a
    // terminator. No system name is set, which shows that the texts do not depend on it.
    machine.Data().m_files["/etc/os-release"] =
        "NAME=\"" + std::string(200, 'n') + "\"\nBUILD_ID=" + std::string(40, 'b') + "\n";
    OsVersion version;
    std::memset(&version, 0x5A, sizeof version);
    GetOsVersion(&version);
    EXPECT_EQ(std::string(version.m_productName), std::string(kOsProductNameSize - 1, 'n'));
    EXPECT_EQ(std::string(version.m_buildVersion), std::string(kOsBuildVersionSize - 1, 'b'));
}

TEST(SysOsVersion, NullRecordIsIgnored) {
    FakeMachine machine;
    machine.Data().m_files["/etc/os-release"] = "NAME=\"Linux\"\n";
    // Empties the log so that only reads made by the call below are counted.
    machine.ClearLog();
    GetOsVersion(nullptr);
    EXPECT_TRUE(machine.ReadPaths().empty()) << "nothing is asked for a record that is not there";
    OsVersion version;
    // The same request with a real record must appear in the log; otherwise the empty log above
    // would prove nothing.
    GetOsVersion(&version);
    EXPECT_FALSE(machine.ReadPaths().empty());
}

TEST(SysOsRelease, ValuesAreUnquotedAndUnescaped) {
    struct Case {
        const char* text;
        const char* expected;  // null: not found
    };
    // Inside double quotes a backslash is dropped only before a quote, backslash, dollar sign or
    // backtick, so \n stays as two characters; inside single quotes nothing is unescaped. The key
    // must match whole, which rules out NAMES and XNAME, and the last of several matches wins.
    // "NAME=" is found with an empty value, while "NAME" without an equals sign is not found.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\n", "Debian GNU/Linux"},
        {"NAME='Fedora Linux'\n", "Fedora Linux"},
        {"NAME=Arch\n", "Arch"},
        {"NAME=\"A \\\"quoted\\\" \\\\ name \\$x \\`y\\`\"", "A \"quoted\" \\ name $x `y`"},
        {"NAME=\"keeps \\n as it is\"", "keeps \\n as it is"},
        {"NAME='no \\\"escapes\\\" here'", "no \\\"escapes\\\" here"},
        {"NAME=\"CRLF\"\r\n", "CRLF"},
        {"NAME=\"unterminated\n", "unterminated"},
        {"NAME=\n", ""},
        {"  NAME=Indented\n", "Indented"},
        {"#NAME=Comment\n", nullptr},
        {"PRETTY_NAME=\"Not it\"\nNAMES=x\nXNAME=y\n", nullptr},
        {"NAME=First\nNAME=Second\n", "Second"},
        {"NAME\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // Lets the test tell an empty value that was found from a missing key, which must leave
        // the caller's string as it was.
        std::string value = "untouched";
        bool found = Platform::ParseOsReleaseValue(c.text, "NAME", &value);
        EXPECT_EQ(found, c.expected != nullptr) << c.text;
        EXPECT_EQ(value, c.expected != nullptr ? c.expected : "untouched") << c.text;
    }
}

}  // namespace
}  // namespace Korvanta::Sys
