// The report header by option bits, and the report file it heads.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crash/FatalError.h"
#include "tests/core/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvanta::Debug;
using KvCrashTest::FatalStateGuard;
using KvCrashTest::LinesWriter;

// The order of the parts is fixed, whatever bits are set: text, application, time, user, computer,
// between a line of equals signs and one of dashes. Options of 0 give the same header as
// kHeaderAll. The text brings a blank line after it, and an empty text drops both.
TEST(ReportHeader, PartsByOptionBits) {
    FatalStateGuard guard;
    FatalErrorRecord* record = BeginFatalError(kErrorKindFatalException);
    ASSERT_NE(record, nullptr);
    std::strcpy(record->m_work->m_bundleName, "App.app");
    char user[256];
    char machine[256];
    // These names depend on the machine the test runs on, so the expected lines are built with the
    // same two functions, including the fallback for when they fail.
    const std::string userLine =
        std::string("User:     ") + (CopyUserName(user, sizeof(user)) ? user : "<unknown>");
    const std::string machineLine =
        std::string("Computer: ") + (CopyMachineName(machine, sizeof(machine)) ? machine : "<unknown>");
    const std::string equals(78, '=');
    const std::string dashes(78, '-');
    const struct {
        uint32_t options;
        const char* text;
        std::vector<std::string> lines;  // "Time:" lines are checked up to the stamp
    } cases[] = {
        {0, "head", {equals, "head", "", "App:      App.app", "Time:", userLine, machineLine, dashes}},
        {kHeaderAll | kHeaderApp,
         "head",
         {equals, "head", "", "App:      App.app", "Time:", userLine, machineLine, dashes}},
        {kHeaderText, "head", {equals, "head", "", dashes}},
        {kHeaderText, "", {equals, dashes}},
        {kHeaderApp | kHeaderComputer, "head", {equals, "App:      App.app", machineLine, dashes}},
        {kHeaderTime | kHeaderUser, nullptr, {equals, "Time:", userLine, dashes}},
    };
    for (const auto& c : cases) {
        LinesWriter writer;
        WriteReportHeader(c.options, &writer, c.text, record);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(writer.m_lines.size(), c.lines.size()) << c.options << "\n" << writer.Text();
        for (size_t i = 0; i < c.lines.size(); ++i) {
            if (c.lines[i] == "Time:") {
                EXPECT_THAT(writer.m_lines[i],
                            ::testing::MatchesRegex(
                                "Time:     [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"));
            } else {
                EXPECT_EQ(writer.m_lines[i], c.lines[i]) << c.options;
            }
        }
    }
    EndFatalError(record);
}

// The title line and the project block come from the configuration kept for the process, so the
// installation has to come before the file is opened.
TEST(ReportHeader, ReportFileIsPrivateAndHeadedByProductAndProject) {
    FatalStateGuard guard;
    KvTest::TempDir temp;
    CrashReporterConfiguration config{};
    std::strcpy(config.m_productName, "Korvanta Setup");
    std::strcpy(config.m_buildKind, "Release");
    config.m_projectNumber = 19150011;
    config.m_buildNumber = 77;
    KvCrashTest::InstallWithoutFaultHandlers(config);
    FatalErrorRecord* record = BeginFatalError(kErrorKindAssertionFailure);
    // No handler sequence runs here to prepare the folder and the stamp, so the test sets them.
    // Together with the name given to Open they make up the path: folder, stamp, a space, "Error"
    // and ".txt".
    std::strcpy(record->m_work->m_errorsFolder, temp.Path().c_str());
    std::strcpy(record->m_work->m_stamp, "2009-02-13 23.31.30");
    // The bare line breaks must reach the file as "\r\n", and the run of 3000 characters must
    // arrive whole, without a cut or an added break.
    const std::string longText = "first line\nsecond line\n" + std::string(3000, 'x');
    FileLogWriter* writer = FileLogWriter::Open("Error", longText.c_str(), record);
    ASSERT_NE(writer, nullptr);
    writer->WriteLine("body");
    close(writer->Descriptor());
    // The number is closed and may be given to another file by the system, so the writer must not
    // keep it.
    writer->SetDescriptor(FileLogWriter::kNoDescriptor);
    const fs::path path = temp.Path() / "2009-02-13 23.31.30 Error.txt";
    EXPECT_STREQ(LastReportPath(), path.c_str());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the report begins with this text.
    EXPECT_EQ(report.rfind(std::string(78, '=') + "\r\nKorvanta Setup: Release (build 77)\r\n\r\nApp:", 0),
              0u);
    EXPECT_THAT(report,
                ::testing::HasSubstr("\r\n\r\nfirst line\r\nsecond line\r\n" + std::string(3000, 'x') +
                                     "\r\n\r\nProject: 19150011\r\nBuild: 77\r\n"
                                     "Project Name: Korvanta Setup\r\n\r\nbody\r\n"));
    EndFatalError(record);
}

}  // namespace
