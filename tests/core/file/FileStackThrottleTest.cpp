// The throttle's pacing with an injected clock: debt is slept off, credit
// is capped at one second, and a timed read passes through unchanged.
#include <gtest/gtest.h>

#include "core/CoreTesting.h"
#include "tests/core/file/FileStackFakes.h"
#include "tests/support/FakeClock.h"

using namespace KvTest;
namespace Throttle = Korvanta::File::FileStack_Throttle;

namespace {

class Throttling : public ::testing::Test {
protected:
    void SetUp() override { Throttle::ResetForTesting(); }
    void TearDown() override { Throttle::ResetForTesting(); }
    FakeClock m_clock;
};

TEST_F(Throttling, OneSecondOfBytesInNoTimeSleepsOneSecond) {
    Throttle::Delay(Throttle::kDefaultBytesPerSecond, 0);
    EXPECT_EQ(m_clock.SleptMicroseconds(), 1000000u);
    EXPECT_EQ(Throttle::GetBalance(), 0);
}

TEST_F(Throttling, SmallDebtIsCarriedUntilItPassesTenMilliseconds) {
    Throttle::Delay(500, 0);  // about 8.8 ms owed
    EXPECT_EQ(m_clock.SleepCalls(), 0u);
    EXPECT_GT(Throttle::GetBalance(), 8000000);
    Throttle::Delay(500, 0);  // about 17.6 ms: 17 ms slept, the fraction kept
    EXPECT_EQ(m_clock.SleptMicroseconds(), 17000u);
    EXPECT_GE(Throttle::GetBalance(), 0);
    EXPECT_LT(Throttle::GetBalance(), 1000000);
}

TEST_F(Throttling, CreditIsCappedAtOneSecond) {
    Throttle::Delay(0, 5000000000ull);  // five idle seconds
    EXPECT_EQ(Throttle::GetBalance(), -1000000000);
    Throttle::Delay(2 * Throttle::kDefaultBytesPerSecond, 0);  // two seconds of bytes: one is owed
    EXPECT_EQ(m_clock.SleptMicroseconds(), 1000000u);
}

TEST_F(Throttling, FixedDelaySleepsOnEveryRead) {
    Throttle::SetFixedDelay(7);
    Throttle::Delay(0, 0);
    Throttle::Delay(0, 0);
    EXPECT_EQ(m_clock.SleptMicroseconds(), 14000u);
}

TEST_F(Throttling, TimedReadPassesDownAndPacesByTheBytesRead) {
    const FileStackOps disk = With(Fill(&Take<2, false>), FileStackCode::kRead,
                                   +[](FileStackCell*, FileStackRequest* request) {
                                       request->m_count = static_cast<uint32_t>(Throttle::kDefaultBytesPerSecond);
                                       return true;
                                   });
    FileStackCell chain = MakeChain({&::FileStack_Throttle, &disk});
    FileStackRequest read(FileStackCode::kRead);
    EXPECT_TRUE(FileStack::Dispatch(&chain, &read));
    EXPECT_EQ(read.m_count, static_cast<uint32_t>(Throttle::kDefaultBytesPerSecond));
    EXPECT_EQ(m_clock.SleptMicroseconds(), 1000000u);

    // The sparse-file slots are empty, so those requests skip the throttle.
    EXPECT_EQ(chain->GetOperation(FileStackSlot(FileStackCode::kSetSparse)), nullptr);
    FileStackRequest shutdown(FileStackCode::kShutdown);
    EXPECT_TRUE(FileStack::Dispatch(&chain, &shutdown));
    Ran().clear();
    FileStackRequest open(FileStackCode::kOpen);
    EXPECT_FALSE(FileStack::Dispatch(&chain, &open));
    EXPECT_EQ(Ran(), (std::vector<int>{2}));
}

}  // namespace
