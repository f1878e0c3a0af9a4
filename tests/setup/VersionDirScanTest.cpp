// The numbered folders beside an application bundle.
#include "setup/VersionDirScan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

using Bootstrapper::ParseVersionSuffix;
using Bootstrapper::VersionDirScan;

// Each test gets its own temporary directory, so the folders one test makes are never seen by
// another's scan.
class VersionDirScanTest : public ::testing::Test {
protected:
    // Makes the bundle as an empty directory inside the folder. The folder "." puts it straight
    // into the temporary directory, beside the numbered ones.
    void Bundle(const std::string& folder, const std::string& app) {
        std::filesystem::create_directories(m_dir.Path() / folder / app);
    }
    std::unique_ptr<VersionDirScan> Scan(const std::string& app) {
        std::unique_ptr<VersionDirScan> scan = VersionDirScan::Create();
        scan->scan((m_dir / app).c_str());
        return scan;
    }
    TempDir m_dir;
};

TEST_F(VersionDirScanTest, TheHighestFolderHoldingTheBundle) {
    Bundle(".", "Agent.app");
    Bundle("Agent.3", "Agent.app");
    Bundle("Agent.12", "Agent.app");
    // Has the highest number but holds no bundle, so it must not win. "5b" is no plain number and
    // "Other" is another name, which leaves 3 and 12. These compare as numbers: as text, "3" would
    // beat "12".
    std::filesystem::create_directories(m_dir.Path() / "Agent.20");
    Bundle("Agent.5b", "Agent.app");
    Bundle("Other.30", "Agent.app");
    std::unique_ptr<VersionDirScan> scan = Scan("Agent.app");
    EXPECT_EQ(scan->getName(), "Agent");
    EXPECT_TRUE(scan->found());
    EXPECT_EQ(scan->getVersion(), 12);
    EXPECT_EQ(scan->getPath(), m_dir / "Agent.12/Agent.app");
}

// Each folder is removed before the next step, since a leftover agent.5 would outrank the empty
// number, which counts as 0.
TEST_F(VersionDirScanTest, CaseAnEmptyNumberAndNothing) {
    Bundle("agent.5", "Agent.app");
    EXPECT_EQ(Scan("Agent.app")->getVersion(), 5);
    std::filesystem::remove_all(m_dir.Path() / "agent.5");
    Bundle("Agent.", "Agent.app");
    std::unique_ptr<VersionDirScan> zero = Scan("Agent.app");
    EXPECT_TRUE(zero->found());
    EXPECT_EQ(zero->getVersion(), 0);
    std::filesystem::remove_all(m_dir.Path() / "Agent.");
    EXPECT_FALSE(Scan("Agent.app")->found());
    VersionDirScan none;
    none.scan(nullptr);
    EXPECT_EQ(none.getVersion(), -1);
}

TEST_F(VersionDirScanTest, TheNameIsMatchedAsALiteral) {
    struct Case {
        const char* name;
        const char* entry;
        int32_t version;
    };
    // An entry that doesn't match gives -1, and so does 99999999999, which doesn't fit in an
    // int32_t. Names holding +, ., ( or \E would match wrongly, or fail to compile, as a raw
    // pattern.
    const Case cases[] = {
        {"C++ Tool", "C++ Tool.4", 4}, {"C++ Tool", "CCC Tool.4", -1}, {"A.B", "AxB.2", -1},
        {"A.B", "A.B.2", 2},           {"(x", "(x.1", 1},              {"a\\E.*", "a\\E.*.7", 7},
        {"a\\E.*", "a\\Ezzz.7", -1},   {"Agent", "Agent.99999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseVersionSuffix(c.name, c.entry), c.version) << c.name << " " << c.entry;
    Bundle("C++ Tool.9", "C++ Tool.app");
    EXPECT_EQ(Scan("C++ Tool.app")->getVersion(), 9);
}

}  // namespace
}  // namespace KvTest
