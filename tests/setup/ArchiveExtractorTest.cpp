// The archive extractor over fixture installer archives: a nested
// "SetupOSX.vsa" through views and enumeration into temporary folders, the
// commit by renames, verification, archived empty folders, names that try
// to leave the target folder, cancels, and the small archive operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/ArchiveExtractor.h"
#include "setup/BootstrapperException.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using Bootstrapper::ArchiveExtractor;

// The Agent branch holds three files and one empty folder, and the whole tree holds five files,
// which are the counts of 3 and 5 in SmallOperations. A name that ends in a backslash stands for a
// folder and carries no text. A new entry here changes those counts and may change the expected
// listings.
const std::vector<TreeEntry> kSetupTree = {
    {"Agent\\Agent.app\\Contents\\Info.plist", "<plist>agent 12</plist>"},
    {"Agent\\Agent.app\\Contents\\MacOS\\Agent", "agent binary"},
    {"Agent\\Agent.app\\Contents\\Resources\\", ""},  // an empty folder
    {"Agent\\readme.txt", "top-level file of the Agent tree"},
    {"Client\\Korvanta Launcher.app\\Contents\\MacOS\\Launcher", "client binary"},
    {"Setup\\Korvanta Setup.app\\Contents\\Info.plist", "<plist>setup</plist>"},
};

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives names in no fixed order, so the comparisons with a literal list need the
    // sort. Only direct children are listed, not what lies deeper.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a new temporary folder with a whole installer archive and an empty target folder
// beside it. The target bears the same name as the "Agent" prefix in the archive, but the prefix
// is dropped on extraction, so files land directly in the target.
class ArchiveExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_installer = m_dir / "Installer Tome 1.VSA";
        WriteInstallerWithNestedSetup(m_installer, kSetupTree);
        m_target = m_dir / "Agent";
        fs::create_directories(m_target);
    }

    // An extractor over the nested setup archive into the target.
    ArchiveExtractor Extractor() {
        // Each call opens the nested archive again, so an extract and the verify after it run on
        // separate handles. No test closes a handle that it gave to an extractor.
        return ArchiveExtractor(m_target, OpenNestedSetup(m_installer), &m_ui, nullptr);
    }

    TempDir m_dir;
    // Shared by the extractors of a test, so cancel settings stay in force until the test changes
    // them.
    FakeUi m_ui;
    std::string m_installer;
    std::string m_target;
};

TEST_F(ArchiveExtractorTest, ReplacesAnInstalledTreeAndVerifiesIt) {
    // This folder lies inside a top-level entry that the archive holds too. It must be gone
    // afterwards, because Agent.app is swapped as a whole and not merged with the old one.
    fs::create_directories(m_target + "/Agent.app/Contents/Old");
    WriteText(m_target + "/Agent.app/Contents/Old/gone", "old");
    WriteText(m_target + "/readme.txt", "old readme");
    // Leftovers of an interrupted run.
    fs::create_directories(m_target + "/Agent.app.temp/Contents");
    // No archived entry has this name, so its removal shows that leftovers are found by their
    // suffix. The next file has neither the suffix nor an archived name and must survive.
    WriteText(m_target + "/stale.trash", "x");
    WriteText(m_target + "/keep.txt", "not in the archive");

    Extractor().extract("Agent");

    EXPECT_EQ(Listing(m_target), (std::vector<std::string>{"Agent.app", "keep.txt", "readme.txt"}));
    EXPECT_EQ(ReadText(m_target + "/Agent.app/Contents/MacOS/Agent"), "agent binary");
    EXPECT_EQ(ReadText(m_target + "/readme.txt"), "top-level file of the Agent tree");
    EXPECT_FALSE(fs::exists(m_target + "/Agent.app/Contents/Old"));
    EXPECT_TRUE(fs::is_directory(m_target + "/Agent.app/Contents/Resources"));
    EXPECT_TRUE(fs::is_empty(m_target + "/Agent.app/Contents/Resources"));

    EXPECT_TRUE(Extractor().verify("Agent"));
    // The text keeps its length of 12 bytes and differs only in the last letter, so a comparison
    // of sizes would miss it and the digest has to find it.
    WriteText(m_target + "/Agent.app/Contents/MacOS/Agent", "agent binarY");
    EXPECT_FALSE(Extractor().verify("Agent"));
    WriteText(m_target + "/Agent.app/Contents/MacOS/Agent", "agent binary");
    EXPECT_TRUE(Extractor().verify("Agent"));
    // The folder is empty, so a plain remove is enough. No file goes missing with it, which means
    // verify must check archived folders as well as files.
    fs::remove(m_target + "/Agent.app/Contents/Resources");
    EXPECT_FALSE(Extractor().verify("Agent"));
    // A cancel ends the verification as verified, at any step.
    for (const int cancelAfter : {0, 3, 6, 9}) {
        // Resources is still missing here, so a full verification would answer false. The true
        // expected below can come only from the cancel.
        m_ui.cancelAfter = cancelAfter;
        m_ui.polls = 0;
        EXPECT_TRUE(Extractor().verify("Agent")) << cancelAfter;
    }
}

// Runs the steps of an extraction by hand and stops before commit(), so that the state between
// writing and renaming can be looked at.
TEST_F(ArchiveExtractorTest, DuringExtractionOnlyTheFirstComponentCarriesTheSuffix) {
    // An installed Agent.app is there from the start, so the listing below shows the old tree and
    // the new one side by side.
    fs::create_directories(m_target + "/Agent.app");
    ArchiveExtractor extractor = Extractor();
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    ASSERT_TRUE(extractor.openEnumerator("Agent", &enumerator));
    extractor.extractEntries(enumerator);
    ArcFileCloseArchiveEnumerator(enumerator);
    EXPECT_EQ(Listing(m_target),
              (std::vector<std::string>{"Agent.app", "Agent.app.temp", "readme.txt.temp"}));
    EXPECT_TRUE(fs::exists(m_target + "/Agent.app.temp/Contents/MacOS/Agent"));
    // With the suffix on the first component alone, a single rename of a.temp to a brings the
    // whole subtree into place. A name without a separator takes the suffix itself.
    EXPECT_EQ(extractor.makeTempPath("a\\b\\c"), m_target + "/a.temp/b/c");
    EXPECT_EQ(extractor.makeTempPath("top"), m_target + "/top.temp");
}

TEST_F(ArchiveExtractorTest, TheWholeArchiveWithAnEmptyPrefixKeepsEmptyFolders) {
    // The enumerator names no folders for an empty prefix: the empty folder
    // arrives through its own entry and the others through their files.
    const std::string target = m_dir / "PerGame";
    fs::create_directories(target);
    // The commit has to move a plain file aside before a folder can take its name.
    WriteText(target + "/Setup", "a file where the new tree has a folder");
    ArchiveExtractor(target, OpenNestedSetup(m_installer), &m_ui, nullptr).extract("");
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"Agent", "Client", "Setup"}));
    EXPECT_TRUE(fs::is_directory(target + "/Agent/Agent.app/Contents/Resources"));
    EXPECT_EQ(ReadText(target + "/Setup/Korvanta Setup.app/Contents/Info.plist"), "<plist>setup</plist>");
    EXPECT_TRUE(ArchiveExtractor(target, OpenNestedSetup(m_installer), &m_ui, nullptr).verify(""));
    fs::remove(target + "/Agent/Agent.app/Contents/Resources");
    EXPECT_FALSE(ArchiveExtractor(target, OpenNestedSetup(m_installer), &m_ui, nullptr).verify(""));
}

// For extract and verify the "Agent" prefix is dropped, so the third name becomes .\..\escaped,
// which from the target would lead to m_dir/escaped. ExtractArchiveToFolder keeps the whole name,
// and there the first one would lead to the same place: plain/Agent/../../escaped. The second name
// only has an empty component, and it is refused too.
TEST_F(ArchiveExtractorTest, NamesThatWouldLeaveTheTargetAreRefused) {
    const char* const names[] = {"Agent\\..\\..\\escaped", "Agent\\\\double", "Agent\\.\\..\\escaped"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path = m_dir / "evil.vsa";
        // A good entry stands beside the bad one, to show that one refused name stops the whole
        // extraction and not just its own file.
        WriteBytes(path, InstallerArchiveBytes({{"Agent\\fine", "ok"}, {name, "bad"}}));
        ArchiveHandle archive = 0;
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
        EXPECT_THROW(ArchiveExtractor(m_target, archive, &m_ui, nullptr).extract("Agent"),
                     Bootstrapper::ExtractionFailedException);
        EXPECT_FALSE(fs::exists(m_dir / "escaped"));
        EXPECT_FALSE(fs::exists(m_target + "/fine")) << "the old tree is replaced only by a whole new one";
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
        // Extraction throws on such a name, while verify just answers false.
        EXPECT_FALSE(ArchiveExtractor(m_target, archive, &m_ui, nullptr).verify("Agent"));
        int32_t count = 0;
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
        EXPECT_THROW(Bootstrapper::ExtractArchiveToFolder(archive, (m_dir / "plain").c_str(), &count),
                     Bootstrapper::ExtractionFailedException);
        // ExtractArchiveToFolder leaves the handle open, so the test closes this one itself.
        ArcFileCloseArchive(archive);
        EXPECT_FALSE(fs::exists(m_dir / "escaped"));
    }
}

TEST_F(ArchiveExtractorTest, AnOldEntryThatCannotMoveAsideKeepsBothTrees) {
    fs::create_directories(m_target + "/Agent.app/Contents");
    WriteText(m_target + "/Agent.app/Contents/old", "old");
    ArchiveExtractor extractor = Extractor();
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    ASSERT_TRUE(extractor.openEnumerator("Agent", &enumerator));
    // The steps are run by hand because extract() clears .trash leftovers. The blocker is made
    // after this step, so it is still there when commit() runs.
    extractor.extractEntries(enumerator);
    ArcFileCloseArchiveEnumerator(enumerator);
    // A folder that is not empty cannot be replaced by the rename.
    fs::create_directories(m_target + "/Agent.app.trash/blocker");
    try {
        // The old Agent.app has to move to Agent.app.trash before the new one can take its name,
        // and that first rename is the one that fails. A try block is used because the message is
        // checked as well as the class.
        extractor.commit();
        FAIL() << "the commit went through";
    } catch (const Bootstrapper::IOFailedException& error) {
        EXPECT_STREQ(error.message(), "Failed to rename conflicting files or folders..");
    }
    // The failed commit loses nothing: the old tree keeps its name and the new one stays complete
    // under .temp.
    EXPECT_TRUE(fs::exists(m_target + "/Agent.app/Contents/old"));
    EXPECT_TRUE(fs::exists(m_target + "/Agent.app.temp/Contents/MacOS/Agent"));
}

TEST_F(ArchiveExtractorTest, TooLittleFreeSpaceFailsBeforeTheFileIsWritten) {
    // The shortest text under Agent is "agent binary" with 12 bytes, so a limit of 4 is too small
    // for whichever file comes first. The layer stays in force to the end of the test.
    FreeSpaceLayer space(4);
    EXPECT_THROW(Extractor().extract("Agent"), Bootstrapper::InsufficientDiskException);
    EXPECT_FALSE(fs::exists(m_target + "/Agent.app.temp/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(m_target + "/Agent.app"));
}

TEST_F(ArchiveExtractorTest, ACancelLeavesTheOldTreeAndTheNextRunClearsUp) {
    WriteText(m_target + "/readme.txt", "old readme");
    m_ui.cancelAfter = 2;
    // A cancel is no error: extract() returns normally, but the renames are not made, so the old
    // readme keeps its text.
    Extractor().extract("Agent");
    EXPECT_EQ(ReadText(m_target + "/readme.txt"), "old readme");
    EXPECT_TRUE(fs::exists(m_target + "/Agent.app.temp"));
    // A negative value means no cancel. The second run must then remove the Agent.app.temp of the
    // first, or the final listing would still show it.
    m_ui.cancelAfter = -1;
    Extractor().extract("Agent");
    EXPECT_EQ(Listing(m_target), (std::vector<std::string>{"Agent.app", "readme.txt"}));
}

TEST_F(ArchiveExtractorTest, FilesWithoutAnMd5AttributeNeverVerify) {
    const std::string path = m_dir / "plain.vsa";
    // The last argument leaves out the MD5 attribute of the files.
    WriteBytes(path, InstallerArchiveBytes({{"Agent\\a.txt", "a"}}, false));
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    ArchiveExtractor(m_target, archive, &m_ui, nullptr).extract("Agent");
    EXPECT_EQ(ReadText(m_target + "/a.txt"), "a");
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    // The content was just shown to be right, but without a stored digest there is nothing to
    // compare it with, and verify answers false instead of assuming a match.
    EXPECT_FALSE(ArchiveExtractor(m_target, archive, &m_ui, nullptr).verify("Agent"));
}

TEST_F(ArchiveExtractorTest, NoArchiveOrNoViewFailsTheExtraction) {
    EXPECT_THROW(ArchiveExtractor(m_target, 0, &m_ui, nullptr).extract("Agent"),
                 Bootstrapper::ExtractionFailedException);
    // Verify throws here too, so a missing archive is not taken for a tree that merely differs.
    EXPECT_THROW(ArchiveExtractor(m_target, 0, &m_ui, nullptr).verify(""),
                 Bootstrapper::ExtractionFailedException);
    // A prefix the archive does not hold opens an empty view: nothing to extract.
    Extractor().extract("Nothing");
    EXPECT_TRUE(fs::is_empty(m_target));
    // An empty view has no entry that could mismatch, so verify must treat it as a failure of its
    // own.
    EXPECT_FALSE(Extractor().verify("Nothing")) << "a tree the archive lacks never verifies";
}

TEST_F(ArchiveExtractorTest, SymbolicLinksInLeftoversAreRemovedNotFollowed) {
    const std::string outside = m_dir / "outside";
    fs::create_directories(outside);
    WriteText(outside + "/precious", "keep");
    // One link is itself a leftover and the other lies inside a leftover folder. A removal that
    // followed either of them would delete the file in the outside folder.
    fs::create_directory_symlink(outside, m_target + "/link.temp");
    fs::create_directories(m_target + "/tree.trash");
    fs::create_directory_symlink(outside, m_target + "/tree.trash/inner");
    Extractor().extract("Agent");
    EXPECT_EQ(ReadText(outside + "/precious"), "keep");
    // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
    // outside folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_target + "/link.temp")));
    EXPECT_FALSE(fs::exists(m_target + "/tree.trash"));
}

TEST_F(ArchiveExtractorTest, SmallOperations) {
    ArchiveHandle tome = 0;
    Bootstrapper::OpenArchiveOrThrow(&tome, m_installer.c_str());
    std::string db;
    EXPECT_TRUE(Bootstrapper::ReadArchivedFileAndClose(tome, "Launcher.db", &db));
    EXPECT_EQ(db, "frFR");
    EXPECT_FALSE(ArcFileCloseArchive(tome)) << "the read closed the archive";
    EXPECT_THROW(Bootstrapper::OpenArchiveOrThrow(&tome, (m_dir / "missing.vsa").c_str()),
                 Bootstrapper::OpenFileException);

    ArchiveHandle nested = 0;
    EXPECT_FALSE(Bootstrapper::OpenNestedArchive(&nested, m_installer.c_str(), "Other.vsa"));
    EXPECT_EQ(nested, 0u);
    ASSERT_TRUE(Bootstrapper::OpenNestedArchive(&nested, m_installer.c_str(), "SetupOSX.vsa"));
    int32_t count = 0;
    const std::string plain = m_dir / "plain";
    ASSERT_TRUE(Bootstrapper::ExtractArchiveViewToFolder(nested, "Agent", plain.c_str(), &count));
    // Only files are counted. The empty Resources folder is created, as the next check shows, but
    // adds nothing to the 3.
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(fs::is_directory(plain + "/Agent.app/Contents/Resources"));
    ASSERT_TRUE(Bootstrapper::ExtractArchiveToFolder(nested, (m_dir / "whole").c_str(), &count));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ReadText(m_dir / "whole/Client/Korvanta Launcher.app/Contents/MacOS/Launcher"),
              "client binary");

    // A program running from the path keeps reading its own copy.
    const std::string binary = plain + "/Agent.app/Contents/MacOS/Agent";
    // The stream below is opened before the extraction and read after it. The new bytes go to a
    // .temp file that is renamed over the path, so the open stream still reads the old file.
    // Writing in place would make it read "client binary".
    WriteText(binary, "running copy");
    std::ifstream running(binary, std::ios::binary);
    ASSERT_TRUE(Bootstrapper::ExtractArchivedFileToPath(
        nested, "Client\\Korvanta Launcher.app\\Contents\\MacOS\\Launcher", binary.c_str()));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "running copy");
    EXPECT_EQ(ReadText(binary), "client binary");
    EXPECT_FALSE(fs::exists(binary + ".temp"));
    EXPECT_FALSE(Bootstrapper::ExtractArchivedFileToPath(nested, "missing", binary.c_str()));
    Bootstrapper::CloseArchiveHandle(&nested);
    EXPECT_EQ(nested, 0u);
}

}  // namespace
}  // namespace KvTest
