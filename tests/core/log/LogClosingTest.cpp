// Files close once open or idle too long (also across a wrap of the tick
// count), by CloseExpired or the flush thread; 16 slots are reused by the
// longest idle one; the name pool keeps every slot's names as it grows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/log/LogState.h"
#include "tests/core/log/LogTestSupport.h"

namespace {

using namespace Korvanta;
using KvTest::ReadWholeFile;

class LogClosingTest : public KvTest::LogTest, public ::testing::WithParamInterface<uint64_t> {
protected:
    LogClosingTest() : LogTest(GetParam()) {}
};

TEST_P(LogClosingTest, ClosesAfterMoreThanTheIdleTime) {
    Log::Printf(6, "idle.log", "x\n");
    ASSERT_TRUE(IsOpen("idle.log"));
    m_clock.AdvanceMs(15000);
    Log::CloseExpired();
    EXPECT_TRUE(IsOpen("idle.log"));
    EXPECT_EQ(ReadWholeFile(PathOf("idle.log")), "");
    m_clock.AdvanceMs(1);
    Log::CloseExpired();
    EXPECT_FALSE(IsOpen("idle.log"));
    EXPECT_NE(ReadWholeFile(PathOf("idle.log")).find("05:06:07.0000 x\n"), std::string::npos);
}

TEST_P(LogClosingTest, ClosesAfterMoreThanTheOpenTimeThoughWrittenMeanwhile) {
    Log::Printf(6, "busy.log", "0\n");
    for (int i = 1; i <= 3; ++i) {
        m_clock.AdvanceMs(10000);
        Log::Printf(6, "busy.log", "%d\n", i);
        Log::CloseExpired();
        EXPECT_TRUE(IsOpen("busy.log")) << i;
    }
    m_clock.AdvanceMs(1);
    Log::CloseExpired();
    EXPECT_FALSE(IsOpen("busy.log"));
}

// The tick count wraps 5 s after the start in the second run.
INSTANTIATE_TEST_SUITE_P(StartTicks, LogClosingTest, ::testing::Values(1000u, 4294967296u - 5000u));

using LogSlotTest = KvTest::LogTest;

TEST_F(LogSlotTest, ChannelLimitsOfTheirOwnOrOfChannelZero) {
    Log::SetChannelOption(7, Log::kOptionMaxIdleMs, 100);
    Log::Printf(1, "one.log", "x\n");  // channel 1 may stay open 1 ms
    Log::Printf(6, "six.log", "x\n");
    Log::Printf(7, "seven.log", "x\n");
    m_clock.AdvanceMs(1);
    Log::CloseExpired();
    EXPECT_TRUE(IsOpen("one.log"));
    m_clock.AdvanceMs(1);
    Log::CloseExpired();
    EXPECT_FALSE(IsOpen("one.log"));
    m_clock.AdvanceMs(99);
    Log::CloseExpired();
    EXPECT_FALSE(IsOpen("seven.log"));
    EXPECT_TRUE(IsOpen("six.log"));
}

TEST_F(LogSlotTest, FlushThreadClosesExpiredFiles) {
    Log::Printf(6, "flushed.log", "x\n");
    ASSERT_TRUE(IsOpen("flushed.log"));
    m_clock.AdvanceMs(15001);
    // The thread's passes are 5 s apart on the log's clock, which keeps
    // moving here in case the thread took its first tick only now; its
    // 100 ms sleeps are short real pauses on this clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (IsOpen("flushed.log") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_clock.AdvanceMs(100);
    }
    EXPECT_FALSE(IsOpen("flushed.log"));
    EXPECT_NE(ReadWholeFile(PathOf("flushed.log")).find("x\n"), std::string::npos);
}

std::string NameOf(int i) {
    return "n" + std::to_string(i) + ".log";
}

std::string SlotName(int32_t index) {
    EXPECT_TRUE(Log::Lock(0));
    const char* name = Log::EnsureFileTable()->m_slots[index].m_name;
    std::string copy = name ? name : "";
    Log::Unlock();
    return copy;
}

TEST_F(LogSlotTest, SeventeenthNameTakesTheClosedSlotIdleLongest) {
    for (int i = 0; i < 16; ++i) {
        Log::Printf(6, NameOf(i).c_str(), "first\n");
        m_clock.AdvanceMs(10);
    }
    for (int i = 0; i < 16; ++i) {
        if (i != 5) {
            Log::Printf(6, NameOf(i).c_str(), "again\n");
        }
    }
    Log::CloseAll();
    Log::Printf(6, NameOf(16).c_str(), "new\n");
    EXPECT_EQ(SlotName(5), NameOf(16));
    Log::CloseAll();
    // The slot wrote its start header long ago: the new file gets the daily one.
    EXPECT_EQ(ReadWholeFile(PathOf(NameOf(16))),
              KvTest::ExpectedDailyHeader("2009-03-04") + "05:06:07.1600 new\n");

    // With all 16 files open, the one idle longest is closed for the newcomer.
    for (int i = 0; i < 16; ++i) {
        if (i != 3) {
            Log::Printf(6, NameOf(i == 5 ? 16 : i).c_str(), "open\n");
        }
    }
    m_clock.AdvanceMs(10);
    ASSERT_TRUE(IsOpen(NameOf(0)));
    Log::Printf(6, NameOf(3).c_str(), "back\n");
    EXPECT_EQ(SlotName(3), NameOf(3));  // a closed slot keeps its name
    Log::Printf(6, NameOf(17).c_str(), "newest\n");
    EXPECT_FALSE(IsOpen(NameOf(0)));
    EXPECT_EQ(SlotName(0), NameOf(17));
}

TEST_F(LogSlotTest, NamePoolKeepsEveryNameWhileItGrows) {
    auto longName = [](int i) { return "p" + std::to_string(i) + "-" + std::string(200, 'q') + ".log"; };
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
            Log::Printf(6, longName(i).c_str(), "round %d of %d\n", round, i);
            m_clock.AdvanceMs(1);
        }
    }
    Log::CloseAll();
    for (int i = 0; i < 40; ++i) {
        std::string text = ReadWholeFile(PathOf(longName(i)));
        for (int round = 0; round < 3; ++round) {
            std::string line = "round " + std::to_string(round) + " of " + std::to_string(i) + "\n";
            EXPECT_NE(text.find(line), std::string::npos) << i << " " << round;
        }
    }
}

}  // namespace
