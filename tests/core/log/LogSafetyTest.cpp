// Log files are made 0644 in folders made 0755, are not inherited by
// launched programs, are never opened through a symbolic link nor written
// into a linked folder, and the repair and exception logs reach the disk
// line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/log/LogState.h"
#include "tests/core/log/LogTestSupport.h"

namespace {

using namespace Korvanta;
using KvTest::ReadWholeFile;

using LogSafetyTest = KvTest::LogTest;

// Uses lstat so that a link reports its own mode, not its target's. A missing path gives 0, which
// matches none of the modes expected below, so a file that was never made fails the check.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process-wide umask for one scope. The destructor puts the old mask back even when a
// failed ASSERT leaves the test early, so later tests do not inherit it.
class CreationMask {
public:
    explicit CreationMask(mode_t mask) : m_old(umask(mask)) {}
    ~CreationMask() { umask(m_old); }

private:
    mode_t m_old;
};

TEST_F(LogSafetyTest, FilesAre0644InFolders0755AndCloseOnExec) {
    // With an empty mask the files get exactly the bits the log asks for. Under a usual mask of
    // 022, a request for 0666 would also end up as 0644 and the check would prove nothing.
    CreationMask noMask(0);
    // The name mixes both separators, and the checks below show that each one starts a new folder
    // level.
    Log::Printf(6, "Sub\\Deeper/x.log", "x\n");
    EXPECT_EQ(ModeOf(PathOf("Sub")), 0755u);
    EXPECT_EQ(ModeOf(PathOf("Sub/Deeper")), 0755u);
    EXPECT_EQ(ModeOf(PathOf("Sub/Deeper/x.log")), 0644u);
    // Printf leaves the file open, and the close-on-exec flag can be read only while a descriptor
    // exists.
    int descriptor = KvTest::OpenDescriptorOf(PathOf("Sub/Deeper/x.log"));
    ASSERT_GE(descriptor, 0);
    EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
    Log::Write(6, "raw.log", "r", 1);
    EXPECT_EQ(ModeOf(PathOf("raw.log")), 0644u);
}

TEST_F(LogSafetyTest, SymbolicLinkAtTheLogNameIsNotFollowed) {
    KvTest::WriteWholeFile(PathOf("target.txt"), "keep");
    ASSERT_EQ(symlink(PathOf("target.txt").c_str(), PathOf("link.log").c_str()), 0);
    Log::Printf(6, "link.log", "x\n");
    Log::Write(6, "link.log", "y", 1);
    // Closing pushes out anything still buffered, so text that had gone through the link would
    // show up in the target now.
    Log::CloseAll();
    EXPECT_EQ(ReadWholeFile(PathOf("target.txt")), "keep");
    struct stat st {};
    // lstat looks at the name itself: the link must still be there, not replaced by a regular
    // file.
    ASSERT_EQ(lstat(PathOf("link.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LogSafetyTest, ALinkPlantedAsALogFolderIsNotFollowed) {
    struct Case {
        std::string link;   // planted below the test folder
        bool danglingLink;  // the link's target does not exist
        std::string name;   // the log written
    };
    // Covers a link as the only folder, with and without a target, then as the first and as the
    // second of two nested folders.
    const Case cases[] = {
        {"Logs", false, "Logs/repair-on-demand.log"},
        {"Logs", true, "Logs/repair-on-demand.log"},
        {"Sub", false, "Sub/Deeper/x.log"},
        {"Sub/Deeper", false, "Sub/Deeper/x.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link + " " + c.name);
        const std::string target = PathOf("target");
        // Each case starts without the leftovers of the one before. remove_all deletes a planted
        // link itself and does not go through it.
        std::filesystem::remove_all(PathOf("target"));
        std::filesystem::remove_all(PathOf("Logs"));
        std::filesystem::remove_all(PathOf("Sub"));
        if (!c.danglingLink) {
            std::filesystem::create_directory(target);
        }
        // For "Sub/Deeper" this makes a real "Sub" to hold the link. For the other cases the
        // parent is the test folder, which already exists.
        std::filesystem::create_directories(std::filesystem::path(PathOf(c.link)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), PathOf(c.link).c_str()), 0);
        Log::Printf(6, c.name.c_str(), "x\n");
        Log::Write(6, c.name.c_str(), "y", 1);
        Log::CloseAll();
        if (c.danglingLink) {
            // A dangling link must not cause its target to be created. symlink_status is used so
            // that the target name itself is examined, without following a link there.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(target));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(PathOf(c.link)));
    }
    // A real folder in the same place is written as before.
    std::filesystem::remove(PathOf("Logs"));
    Log::RepairLog("Could not repair %s.\n", "two");
    EXPECT_NE(ReadWholeFile(PathOf("Logs/repair-on-demand.log")).find("Could not repair two."),
              std::string::npos);
}

TEST_F(LogSafetyTest, RepairAndExceptionLogsAreOnDiskAfterEachLine) {
    Log::RepairLog("Could not repair %s.\n", "one");
    EXPECT_NE(
        ReadWholeFile(PathOf("Logs/repair-on-demand.log")).find("05:06:07.0000 Could not repair one.\n"),
        std::string::npos);
    // The file is still open, so the line read above got to disk by a flush and not by a close.
    ASSERT_TRUE(IsOpen("Logs/repair-on-demand.log"));

    // Ten different values reveal swapped registers. The fifth to eighth are ESI, EDI, EBP and
    // ESP, while the report prints EDI before ESI and ESP before EBP.
    Log::ExceptionRegisters registers{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x246};
    Log::WriteException(3, 0xb, 0x1234, registers);
    const std::string expected =
        "05:06:07.0000 \n\tKorvanta Core Exception: memory access violation\n\tNative Exception Code: 0xb\n"
        "\tException Address: 0x00001234\n\tEAX    = 0x00000001\n\tEBX    = 0x00000002\n\tECX    = "
        "0x00000003\n"
        "\tEDX    = 0x00000004\n\tEDI    = 0x00000006\n\tESI    = 0x00000005\n\tESP    = 0x00000008\n"
        "\tEBP    = 0x00000007\n\tEIP    = 0x00000009\n\tEFLAGS = 0x00000246\n\t";
    EXPECT_EQ(ReadWholeFile(PathOf("Exceptions.log")),
              KvTest::ExpectedStartHeader("2009-03-04 05:06:07.0000") + expected);
    // Code 3 above has a text of its own. A number without one, such as 42, is still logged, as an
    // unknown exception.
    Log::WriteException(42, 0, 0, registers);
    EXPECT_NE(ReadWholeFile(PathOf("Exceptions.log")).find("Exception: unknown exception\n"),
              std::string::npos);

    // Other channels leave their text in the stream until the file closes.
    Log::Printf(6, "buffered.log", "later\n");
    // Even the start header is still in the buffer here, so the file exists but is empty.
    EXPECT_EQ(ReadWholeFile(PathOf("buffered.log")), "");
    // The option is set after the channel has already written, and it must take effect from the
    // next line on.
    Log::SetChannelOption(6, Log::kOptionFlushEachLine, true);
    Log::Printf(6, "buffered.log", "now\n");
    EXPECT_NE(ReadWholeFile(PathOf("buffered.log")).find("now\n"), std::string::npos);
}

}  // namespace
