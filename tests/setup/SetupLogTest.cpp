// The setup log: its file and line format, rotation of old logs, closing and
// resuming, and the statistics it reports even while logging is off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "setup/SetupLog.h"
#include "setup/Tracker.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

using namespace Bootstrapper;
namespace fs = std::filesystem;

namespace {

// Drives SetupLog directly on temporary folders and reads back the files it wrote, mostly while
// the log is still open. A fake clock fixes the date, so names and time stamps can be matched by
// pattern. LinesOf and MessageOf reduce a file to its messages, and tests that check the order of
// lines compare them one by one. Settings given through initStats before opening add a banner as
// the first line; tests without them count only their own lines. The last test follows an error
// past a log that could not be opened, to the recorded statistics requests.
constexpr int64_t kMidJune2010 = 1276603200;  // 2010-06-15 12:00:00 UTC: the same day in every time zone

// The line feeds are removed, so a blank line in the file comes back as an empty string. A file
// that cannot be opened gives no lines at all.
std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The message part of a log line, after the time stamp.
std::string MessageOf(const std::string& line) {
    // Both days are accepted because noon UTC on the 15th is already the 16th in zones twelve
    // hours or more ahead.
    static const std::regex kStamp(R"(^2010/06/1[56] \d\d:\d\d:\d\d\.\d\d\d - )");
    std::smatch match;
    if (!std::regex_search(line, match, kStamp)) {
        // The whole line is returned in a marked form, so a comparison fails and shows what was
        // really written.
        return "<no stamp: " + line + ">";
    }
    return match.suffix();
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted to compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class SetupLogTest : public ::testing::Test {
protected:
    KvTest::FakeClock clock{1000, kMidJune2010};
    KvTest::ReporterReset reporter;
    KvTest::TempDir dir;
};

TEST_F(SetupLogTest, OpensOwnerOnlyFileWithBannerAndStampedLines) {
    // The log gets a pointer to the settings. Declared first, they are destroyed after the log.
    KvTest::FixedLogSettings settings;
    SetupLog log;
    log.initStats(&settings);
    const std::string folder = dir / "Setup/ald_enus/Log";  // made with its parents
    log.open(folder.c_str());
    ASSERT_TRUE(log.isOpen());
    const std::string path = log.path();
    EXPECT_TRUE(
        std::regex_match(fs::path(path).filename().string(), std::regex(R"(Setup-2010061[56]-\d{9}\.log)")))
        << path;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    log.writeLine("plain");
    // The log adds a line feed of its own, so this call leaves a blank line behind its message.
    // With the banner and the three other messages that makes the six lines expected below.
    log.writeLine("ends in a line feed\n");
    log.printf("%s has %d parts", "this", 2);
    log.writeCodedLine(77, "the code is not written");
    // The log is still open here, so each write has to reach the file without waiting for a close.
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(MessageOf(lines[0]),
              "Korvanta Setup v1234 at '/Applications/Korvanta Setup.app' for ald enUS reporting for duty!");
    EXPECT_EQ(MessageOf(lines[1]), "plain");
    EXPECT_EQ(MessageOf(lines[2]), "ends in a line feed");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(MessageOf(lines[4]), "this has 2 parts");
    EXPECT_EQ(MessageOf(lines[5]), "the code is not written");

    // A long message is cut with its line feed to one write of 1023 bytes.
    const auto before = fs::file_size(path);
    // The stamp counts towards the limit: its 26 characters leave room for fewer than 1000 of the
    // 2000 letters.
    log.writeLine(std::string(2000, 'm').c_str());
    EXPECT_EQ(fs::file_size(path) - before, 1023u);
}

// Runs that open their logs in the same millisecond (the clock stands
// still here) each get a file of their own, named after the milliseconds
// that follow, in the order they opened.
TEST_F(SetupLogTest, LogsOpenedInTheSameMillisecondGetNamesOfTheirOwn) {
    const std::string folder = dir / "Log";
    // Keeps all three logs open at once, so none of them has written a closing line when the files
    // are read.
    std::vector<std::unique_ptr<SetupLog>> logs;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        logs.push_back(std::make_unique<SetupLog>());
        logs.back()->open(folder.c_str());
        ASSERT_TRUE(logs.back()->isOpen()) << i;
        paths.push_back(logs.back()->path());
        logs.back()->printf("run %d", i);
    }
    // The digits in the names have a fixed width, so comparing the paths as text also compares
    // their times.
    EXPECT_LT(paths[0], paths[1]);
    EXPECT_LT(paths[1], paths[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(fs::path(paths[size_t(i)]).filename().string(),
                                     std::regex(R"(Setup-2010061[56]-\d{9}\.log)")))
            << paths[size_t(i)];
        const std::vector<std::string> lines = LinesOf(paths[size_t(i)]);
        // Without settings there is no banner. A single line therefore shows that no other run
        // wrote into this file.
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(MessageOf(lines[0]), "run " + std::to_string(i));
    }
}

// What is written before the log opens reaches the file, after the banner
// and in its order; once an open has failed, nothing is kept any more.
TEST_F(SetupLogTest, LinesWrittenBeforeTheLogOpensAreWrittenWhenItOpens) {
    KvTest::FixedLogSettings settings;
    SetupLog log;
    log.initStats(&settings);
    log.writeLine("Config file 'x' has no \"SET locale\" entry");
    log.printf("Failed to read locale %s", "from y");
    log.open((dir / "Log").c_str());
    log.writeLine("after");
    const std::vector<std::string> lines = LinesOf(log.path());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(MessageOf(lines[0]),
              "Korvanta Setup v1234 at '/Applications/Korvanta Setup.app' for ald enUS reporting for duty!");
    EXPECT_EQ(MessageOf(lines[1]), "Config file 'x' has no \"SET locale\" entry");
    EXPECT_EQ(MessageOf(lines[2]), "Failed to read locale from y");
    EXPECT_EQ(MessageOf(lines[3]), "after");

    SetupLog failed;
    failed.writeLine("kept for a log that never opens");
    const std::string notAFolder = dir / "file";
    // The stream is a temporary that closes at the end of the statement, leaving an ordinary file
    // where the log expects a folder.
    std::ofstream(notAFolder) << "x";
    testing::internal::CaptureStdout();
    failed.open(notAFolder.c_str());
    testing::internal::GetCapturedStdout();
    failed.writeLine("dropped");
    // Opening elsewhere succeeds, yet the file is empty: the line kept before the failed open and
    // the one written after it are both gone.
    failed.open((dir / "Other").c_str());
    ASSERT_TRUE(failed.isOpen());
    EXPECT_TRUE(LinesOf(failed.path()).empty());
}

TEST_F(SetupLogTest, KeepsTheTenNewestLogsAndLogsEachDeletion) {
    const fs::path folder = dir.Path() / "Log";
    fs::create_directories(folder / "x.log");  // a folder: not counted
    std::vector<std::string> old;
    for (int i = 1; i <= 12; ++i) {
        char name[64];
        // Seven zeros and two digits give the nine digits of a real log name, so the names sort
        // from 01 to 12.
        std::snprintf(name, sizeof name, "Setup-20090101-0000000%02d.log", i);
        old.push_back(name);
        std::ofstream(folder / name) << "old\n";
    }
    std::ofstream(folder / "notes.log") << "mine\n";  // sorts after every Setup- name
    std::ofstream(folder / "old.LOG") << "not a log by its extension\n";

    SetupLog log;
    log.open(folder.string().c_str());
    ASSERT_TRUE(log.isOpen());
    const std::string newest = fs::path(log.path()).filename().string();

    // Twelve old logs, the new one and notes.log make fourteen, so four must go to leave ten.
    // Those are 01 to 04, the first by name; notes.log takes up one of the ten places although it
    // is no setup log. The folder x.log and old.LOG are neither counted nor removed.
    std::vector<std::string> expected(old.begin() + 4, old.end());
    expected.push_back(newest);
    expected.push_back("notes.log");
    expected.push_back("old.LOG");
    expected.push_back("x.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder), expected);

    const std::vector<std::string> lines = LinesOf(log.path());
    ASSERT_EQ(lines.size(), 4u);  // no settings: no banner
    // The deletions are logged in the new file from the oldest on, which also shows that it was
    // open before the clearing began.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(MessageOf(lines[i]), "Deleting old log file '" + old[i] + "'");
    }
}

TEST_F(SetupLogTest, ClosesAndResumes) {
    SetupLog log;
    log.resume("nothing opened yet");  // no path: stays off
    EXPECT_FALSE(log.isOpen());
    log.open((dir / "Log").c_str());
    const std::string path = log.path();
    // Resuming an open log changes nothing but leaves a note in it.
    log.resume("again");
    log.closeWith("pausing");
    // A closed log drops its lines, unlike one that has not been opened yet, which keeps them for
    // later.
    log.writeLine("dropped while closed");
    log.resume("resumed");
    EXPECT_TRUE(log.isOpen());
    log.writeLine("after");

    // The lines from before the pause are still there, so resuming appends to the same file
    // instead of starting it anew.
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(MessageOf(lines[0]), "Resume logging requested for 'again', but already resumed.");
    EXPECT_EQ(MessageOf(lines[1]), "pausing");
    EXPECT_EQ(MessageOf(lines[2]), "resumed");
    EXPECT_EQ(MessageOf(lines[3]), "after");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SetupLogTest, ResumeMakesAMissingLogAgainOwnerOnly) {
    SetupLog log;
    log.open((dir / "Log").c_str());
    const std::string path = log.path();
    log.closeWith("pausing");
    // Removed while the log is closed, so resume has to create the file, and with the owner-only
    // mode that open gives it.
    fs::remove(path);
    log.resume("made again");
    ASSERT_TRUE(log.isOpen());
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "made again");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SetupLogTest, DestructionWritesClosingLine) {
    std::string path;
    {
        SetupLog log;
        log.open((dir / "Log").c_str());
        path = log.path();
    }
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "Closing logs.");
}

TEST_F(SetupLogTest, UnopenableLogStillReportsStatistics) {
    auto sender = std::make_shared<KvTest::RecordingSender>();
    // Only the first endpoint is set. The recording sender is shared with the Tracker, so the test
    // can read the requests afterwards.
    Tracker::SetEndpoints({"http://us.test/announce", "", "", "", ""});
    Tracker::SetSender(sender);
    KvTest::FixedLogSettings settings;
    SetupLog log;
    log.initStats(&settings);

    const std::string notAFolder = dir / "file";
    std::ofstream(notAFolder) << "x";
    testing::internal::CaptureStdout();
    log.open(notAFolder.c_str());
    const std::string said = testing::internal::GetCapturedStdout();
    // The message is matched in two parts because the file name between them holds the time.
    EXPECT_NE(said.find("Could not open log file at '" + notAFolder + "/Setup-"), std::string::npos) << said;
    EXPECT_NE(said.find(". Disabling logging.\n"), std::string::npos);
    EXPECT_FALSE(log.isOpen());
    // With logging off, a write answers 0.
    EXPECT_EQ(log.writeLine("dropped"), 0);

    // Both flags are set, but the line has no file to go to; only the report can leave.
    log.logError(16, "disk full", kLogWriteLine | kLogReportError);
    const std::vector<std::string> urls = sender->Urls();
    ASSERT_EQ(urls.size(), 2u);
    // The app, version and language come from the settings given to initStats, which do not depend
    // on the log being open. The code and message are those passed to logError.
    EXPECT_NE(urls[0].find("&stats=app=ald,ver=1234,lang=enUS,err=16,errmsg=disk full"), std::string::npos)
        << urls[0];
    // The error is followed by a second request that ends the announcement.
    EXPECT_NE(urls[1].find("&event=stopped"), std::string::npos);
}

}  // namespace
