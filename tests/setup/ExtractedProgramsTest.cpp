// Extracted bundles can run: the files of a bundle's "Contents/MacOS" folder
// come out executable, everything else stays an ordinary file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "setup/ArchiveExtractor.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ExtractedPrograms, OnlyTheBundlesProgramsBecomeExecutable) {
    TempDir dir;
    const std::string installer = dir / "Installer Tome 1.VSA";
    WriteInstallerWithNestedSetup(installer, {{"Agent\\Agent.app\\Contents\\MacOS\\Agent", "#!/bin/sh\n"},
                                              {"Agent\\Agent.app\\Contents\\Info.plist", "<plist/>"},
                                              {"Agent\\MacOS\\notes", "not inside a bundle's Contents"}});
    FakeUi ui;
    const std::string agent = dir / "Agent";
    std::filesystem::create_directories(agent);
    Bootstrapper::ArchiveExtractor(agent, OpenNestedSetup(installer), &ui, nullptr).extract("Agent");
    EXPECT_EQ(ModeOf(agent + "/Agent.app/Contents/MacOS/Agent"), 0755u);
    EXPECT_EQ(ModeOf(agent + "/Agent.app/Contents/Info.plist") & 0111, 0u);
    EXPECT_EQ(ModeOf(agent + "/MacOS/notes") & 0111, 0u);

    // The bundle itself as the prefix: its names start inside it.
    const std::string bundle = dir / "Agent.app";
    std::filesystem::create_directories(bundle);
    Bootstrapper::ArchiveExtractor(bundle, OpenNestedSetup(installer), &ui, nullptr)
        .extract("Agent\\Agent.app");
    EXPECT_EQ(ModeOf(bundle + "/Contents/MacOS/Agent"), 0755u);
    EXPECT_EQ(ModeOf(bundle + "/Contents/Info.plist") & 0111, 0u);
}

}  // namespace
}  // namespace KvTest
