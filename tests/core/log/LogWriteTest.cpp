// Writing to channels: the time prefix and headers, option fallbacks to
// channel 0, disabled channels, raw writes, channel 4's callback, and
// refused channel numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/LogState.h"
#include "core/memory/Memory.h"
#include "core/sys/MachineId.h"
#include "tests/core/log/LogTestSupport.h"

namespace {

using namespace Korvanta;
using KvTest::ExpectedDailyHeader;
using KvTest::ExpectedStartHeader;
using KvTest::OptionValue;
using KvTest::ReadWholeFile;

using LogWriteTest = KvTest::LogTest;

TEST_F(LogWriteTest, LinesGetThePrefixAndTheFirstOpenTheStartHeader) {
    // Moves the clock on by 1.2345678 s, so 05:06:07 becomes 05:06:08.2345. The fraction is cut to
    // four digits, as rounding would give 2346. The header below still shows 05:06:07.0000, the
    // start time and not the time of opening.
    m_clock.Advance(std::chrono::nanoseconds(1234567800));
    Log::Printf(6, "six.log", "hello %d\n", 42);
    Log::CloseAll();
    const std::string header = ExpectedStartHeader("2009-03-04 05:06:07.0000");
    EXPECT_EQ(ReadWholeFile(PathOf("six.log")), header + "05:06:08.2345 hello 42\n");

    // Reopened in the same process: no header; the text is written as given.
    m_clock.AdvanceMs(3600 * 1000 + 60 * 1000);
    // The prefix belongs to each call and not to each line of the file: "a" has no newline, so the
    // second stamp follows it on the same line. The clock moved on by 1 h 1 min, hence 06:07:08.
    Log::Printf(6, "six.log", "a");
    Log::Printf(6, "six.log", "b\n");
    Log::CloseAll();
    EXPECT_EQ(ReadWholeFile(PathOf("six.log")),
              header + "05:06:08.2345 hello 42\n" + "06:07:08.2345 a" + "06:07:08.2345 b\n");

    // The header names the machine, never its identifier.
    uint8_t id[Sys::kMachineIdSize];
    Sys::GetMachineId(id);
    char hex[2 * Sys::kMachineIdSize + 1];
    // Writes two hex digits per byte. The size of 3 leaves room for the terminator, which the next
    // round overwrites and the last round leaves in place.
    for (size_t i = 0; i < Sys::kMachineIdSize; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
    }
    EXPECT_EQ(ReadWholeFile(PathOf("six.log")).find(hex), std::string::npos);
}

TEST_F(LogWriteTest, ExistingFileGetsStartHeaderAndRecreatedFileTheDailyHeader) {
    // The text of an earlier run must survive. The start header is appended after it because this
    // process opens the name for the first time.
    KvTest::WriteWholeFile(PathOf("old.log"), "earlier run\n");
    Log::Printf(6, "old.log", "one\n");
    Log::CloseAll();
    const std::string started = ExpectedStartHeader("2009-03-04 05:06:07.0000");
    EXPECT_EQ(ReadWholeFile(PathOf("old.log")), "earlier run\n" + started + "05:06:07.0000 one\n");

    // This process has opened the name before, so no second start header is due. The file is new,
    // though, and gets the daily header with the current date, two days after 2009-03-04.
    std::remove(PathOf("old.log").c_str());
    m_clock.AdvanceMs(2 * 24 * 3600 * 1000);
    Log::Printf(6, "old.log", "two\n");
    Log::CloseAll();
    EXPECT_EQ(ReadWholeFile(PathOf("old.log")), ExpectedDailyHeader("2009-03-06") + "05:06:07.0000 two\n");
}

TEST_F(LogWriteTest, NoTimestampOnAChannelOrOnChannelZero) {
    Log::SetChannelOption(6, Log::kOptionNoTimestamp, true);
    Log::Printf(6, "six.log", "plain\n");
    Log::Printf(7, "seven.log", "stamped\n");
    EXPECT_FALSE(Log::IsTimestampEnabled(6));
    EXPECT_TRUE(Log::IsTimestampEnabled(7));
    // 0x101 has the low byte 1, so the option is on. Channel 7 has no setting of its own and
    // follows channel 0 from the next line, while the line already stamped stays as it was.
    Log::SetChannelOption(0, Log::kOptionNoTimestamp, 0x100 | 1);  // the low byte counts
    EXPECT_FALSE(Log::IsTimestampEnabled(7));
    Log::Printf(7, "seven.log", "plain too\n");
    Log::CloseAll();
    const std::string header = ExpectedStartHeader("2009-03-04 05:06:07.0000");
    EXPECT_EQ(ReadWholeFile(PathOf("six.log")), header + "plain\n");
    EXPECT_EQ(ReadWholeFile(PathOf("seven.log")), header + "05:06:07.0000 stamped\nplain too\n");
}

TEST_F(LogWriteTest, DisabledChannelsWriteNothing) {
    // Channel 3 starts disabled; the setup disables 2, 3 and 5 without "--debug".
    EXPECT_FALSE(Log::IsChannelEnabled(3));
    for (int32_t channel : {2, 5}) {
        Log::SetChannelOption(channel, Log::kOptionDisabled, true);
    }
    for (int32_t channel = 1; channel <= 7; ++channel) {
        Log::Printf(channel, ("c" + std::to_string(channel) + ".log").c_str(), "x\n");
    }
    Log::CloseAll();
    for (int32_t channel = 1; channel <= 7; ++channel) {
        // Channel 4 is enabled but makes no file, since its text goes to the callback only. That
        // leaves files for 1, 6 and 7.
        bool expected = channel != 2 && channel != 3 && channel != 5 && channel != 4;
        EXPECT_EQ(KvTest::PathExists(PathOf("c" + std::to_string(channel) + ".log")), expected) << channel;
    }

    // Channel 0 disabled silences every channel.
    Log::SetChannelOption(0, Log::kOptionDisabled, true);
    for (int32_t channel = 0; channel <= 7; ++channel) {
        EXPECT_FALSE(Log::IsChannelEnabled(channel)) << channel;
        Log::Printf(channel, ("d" + std::to_string(channel) + ".log").c_str(), "x\n");
        Log::Write(channel, ("d" + std::to_string(channel) + ".log").c_str(), "x", 1);
        // No CloseAll is needed before this check: a file appears when it is opened, whether or
        // not its text has been flushed.
        EXPECT_FALSE(KvTest::PathExists(PathOf("d" + std::to_string(channel) + ".log"))) << channel;
    }
    // Channel 7 was never disabled itself, so it works again as soon as channel 0 does.
    Log::SetChannelOption(0, Log::kOptionDisabled, false);
    EXPECT_TRUE(Log::IsChannelEnabled(7));
}

TEST_F(LogWriteTest, ChannelsTakeDefaultsAndFallBackToChannelZero) {
    // Writing to channel 7 makes the table reach that far, so the count becomes 8, for channels 0
    // to 7.
    Log::Printf(7, "seven.log", "x\n");
    EXPECT_EQ(Log::EnsureChannels(), 8);
    struct Expected {
        int32_t channel;
        uint32_t maxOpen;
        bool enabled;
    };
    // Channels 1 and 2 differ from the rest in their maximum open time of 1, and channel 3 in
    // being disabled.
    for (const Expected& e : std::vector<Expected>{{0, 30000, true},
                                                   {1, 1, true},
                                                   {2, 1, true},
                                                   {3, 30000, false},
                                                   {4, 30000, true},
                                                   {5, 30000, true},
                                                   {7, 30000, true}}) {
        SCOPED_TRACE(e.channel);
        EXPECT_STREQ(Log::GetChannelMode(e.channel), "a");
        EXPECT_EQ(Log::GetMaxOpenTime(e.channel), e.maxOpen);
        EXPECT_EQ(Log::GetMaxIdleTime(e.channel), 15000u);
        EXPECT_EQ(Log::IsChannelEnabled(e.channel), e.enabled);
        EXPECT_TRUE(Log::IsTimestampEnabled(e.channel));
        // The caller owns the returned text and must give it back with Memory::Free.
        char* header = Log::MakeStartHeader(e.channel);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header, ExpectedStartHeader("2009-03-04 05:06:07.0000"));
        Memory::Free(header);
    }
    char directory[1024];
    // The fixture gave channel 7 no folder, so the answer is the one set on channel 0.
    ASSERT_TRUE(Log::GetChannelDirectory(7, directory, sizeof directory));
    EXPECT_EQ(directory, Base());

    // A channel's own values win; 0 and null fall back again.
    Log::SetChannelOption(7, Log::kOptionMaxIdleMs, 500);
    Log::SetChannelOption(7, Log::kOptionMode, OptionValue("a+"));
    EXPECT_EQ(Log::GetMaxIdleTime(7), 500u);
    EXPECT_STREQ(Log::GetChannelMode(7), "a+");
    Log::SetChannelOption(7, Log::kOptionMaxIdleMs, 0);
    Log::SetChannelOption(7, Log::kOptionMode, 0);
    // An option number the log does not know is ignored, as the unchanged values below show.
    Log::SetChannelOption(7, 99, 12345);
    EXPECT_EQ(Log::GetMaxIdleTime(7), 15000u);
    EXPECT_STREQ(Log::GetChannelMode(7), "a");
}

TEST_F(LogWriteTest, RawThenTextReopensTheFile) {
    // A raw write gets no time prefix, but a newly opened file still gets its header.
    Log::Write(6, "mix.log", "RAW", 3);
    EXPECT_EQ(ReadWholeFile(PathOf("mix.log")), "");  // still in the stream's buffer
    Log::Printf(6, "mix.log", "text\n");
    const std::string header = ExpectedStartHeader("2009-03-04 05:06:07.0000");
    // Changing from raw to text closed the file and opened it again, which put "RAW" on disk. The
    // new line is itself still buffered, so it is missing until CloseAll.
    EXPECT_EQ(ReadWholeFile(PathOf("mix.log")), header + "RAW");
    Log::CloseAll();
    EXPECT_EQ(ReadWholeFile(PathOf("mix.log")), header + "RAW05:06:07.0000 text\n");
}

// Collects what the callback is given. It outlives a single test, so the test clears it first.
std::vector<std::pair<std::string, std::string>> g_received;

// Copies both texts at once, so the checks do not depend on how long the log keeps its buffers.
void Receive(const char* fileName, const char* text) {
    g_received.emplace_back(fileName, text);
}

TEST_F(LogWriteTest, ChannelFourGoesOnlyToTheTextCallback) {
    g_received.clear();
    // No callback is set yet, so this text is lost and not kept for later.
    Log::Printf(4, "four.log", "dropped\n");
    Log::SetTextCallback(Receive);
    std::string longText(2000, 'x');
    Log::Printf(4, "four.log", "%s", longText.c_str());
    Log::Write(4, "four.log", "raw", 3);
    Log::CloseAll();
    // Of the four calls that name channel 4, one arrives: the first came before the callback, and
    // neither the raw write nor CloseAll passes anything on. The text comes without a time prefix
    // and is cut from 2000 to 1023 characters.
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].first, "four.log");
    EXPECT_EQ(g_received[0].second, std::string(1023, 'x'));
    EXPECT_FALSE(KvTest::PathExists(PathOf("four.log")));
}

TEST_F(LogWriteTest, NegativeChannelsAreRefused) {
    // Taken first, so that the check below can show that refused numbers do not enlarge the table.
    int32_t count = Log::EnsureChannels();
    Log::Printf(-1, "neg.log", "x\n");
    Log::Write(-3, "neg.log", "x", 1);
    Log::SetChannelOption(-1, Log::kOptionDirectory, OptionValue("/nowhere/"));
    // The lowest possible number would overflow if it were negated. Channel 0 must stay enabled
    // afterwards.
    Log::SetChannelOption(INT32_MIN, Log::kOptionDisabled, true);
    Log::CloseAll();
    EXPECT_FALSE(KvTest::PathExists(PathOf("neg.log")));
    EXPECT_EQ(Log::EnsureChannels(), count);
    EXPECT_TRUE(Log::IsChannelEnabled(0));
    EXPECT_FALSE(Log::IsChannelEnabled(-1));
    EXPECT_EQ(Log::GetMaxOpenTime(-1), 0u);
    EXPECT_EQ(Log::GetChannelMode(-1), nullptr);
    EXPECT_EQ(Log::MakeStartHeader(-1), nullptr);
    // Starts with text in it to show that a refused call empties the buffer instead of leaving old
    // content for the caller to use.
    char directory[64] = "unchanged";
    EXPECT_FALSE(Log::GetChannelDirectory(-1, directory, sizeof directory));
    EXPECT_STREQ(directory, "");
}

}  // namespace
