// The deletion record in the archive log file: the archive's name, the stack
// lines and the dashed line, appended per deletion; an unopenable log file
// leaves the deletion alone.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "tests/archive/handles/HandleTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace HandleTest;

// Deletes archives while a log file is set, then reads the file back as lines and splits it into
// records at their title lines. A record is written when the last reference goes, so closing a
// freshly opened archive is enough to produce one. The other tests cover a cleared log path and
// one that cannot be opened.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class DeletionLogTest : public HandleTableTest {
protected:
    // The log path is dropped while m_dir still exists and before the base class does its own
    // teardown.
    void TearDown() override {
        ArcFileSetArchiveLogFile(nullptr);
        HandleTableTest::TearDown();
    }
    KvTest::TempDir m_dir;
};

TEST_F(DeletionLogTest, EachDeletionAppendsItsRecord) {
    const std::string log = m_dir / "archives.log";
    ASSERT_TRUE(ArcFileSetArchiveLogFile(log.c_str()));
    ASSERT_TRUE(Close(OpenRecord("first.vsa")));
    ASSERT_TRUE(Close(OpenRecord("C:\\second.vsa")));

    const std::vector<std::string> lines = ReadLines(log);
    std::vector<size_t> starts;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a prefix test.
        if (lines[i].rfind("Deleting archive '", 0) == 0) {
            starts.push_back(i);
        }
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(lines[starts[0]], "Deleting archive 'first.vsa'");
    EXPECT_EQ(lines[starts[1]], "Deleting archive 'C:\\second.vsa'");
    for (size_t record = 0; record < 2; ++record) {
        // A record ends where the next one starts, or at the end of the file for the last.
        const size_t end = record + 1 < starts.size() ? starts[record + 1] : lines.size();
        ASSERT_GT(end, starts[record] + 1);
        EXPECT_EQ(lines[end - 1], "--------------------------");
        const size_t stackLines = end - starts[record] - 2;
        EXPECT_GE(stackLines, 1u);
        EXPECT_LE(stackLines, 16u);
    }
    // The stack lines name the calls that let go of the archive last.
    bool namesTheClose = false;
    // Only the first record is searched, and one matching line is enough.
    for (size_t i = 1; i < starts[1]; ++i) {
        namesTheClose = namesTheClose || lines[i].find("ArcFileCloseArchive") != std::string::npos;
    }
    EXPECT_TRUE(namesTheClose);
}

TEST_F(DeletionLogTest, NoLogFileWritesNothing) {
    const std::string log = m_dir / "unused.log";
    ASSERT_TRUE(ArcFileSetArchiveLogFile(log.c_str()));
    ASSERT_TRUE(ArcFileSetArchiveLogFile(nullptr));
    ASSERT_TRUE(Close(OpenRecord("quiet.vsa")));
    // Opening for reading does not create a file, so this fails only if the library never made
    // one.
    EXPECT_FALSE(std::ifstream(log).good());
}

TEST_F(DeletionLogTest, UnopenableLogFileLeavesTheDeletionAlone) {
    // The folder is never created, so the log cannot be opened; the close must still succeed and
    // run the commit once.
    const std::string log = m_dir / "missing-folder/archives.log";
    ASSERT_TRUE(ArcFileSetArchiveLogFile(log.c_str()));
    const ArchiveHandle handle = OpenRecord("gone.vsa", {.commit = CountDeletion});
    EXPECT_TRUE(Close(handle));
    EXPECT_EQ(Deletions().load(), 1);
    EXPECT_EQ(Get(handle, false), nullptr);
}

}  // namespace
