// The per-thread error state on one thread: code words, record texts and
// depths, the 16-record cap, tracking off, and replacing the chain.
#include "core/error/ErrorState.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace File = Korvanta::File;

namespace {

// Exercises the error state of the running thread: the last code, the system code, the tracking
// switch and the record chain. Each test starts with an empty chain and tracking on, and must end
// with as many live records as it began with, so each one is a leak check as well. PushError
// writes the code and adds a record to the thread's chain, while MakeErrorRecord builds one that
// the thread takes over only through SetErrorChain.
class ErrorStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        File::SetErrorChain(nullptr);
        File::SetErrorTracking(true);
        // Counted after the chain is cleared; otherwise records left by an earlier test would
        // raise the baseline and the check in TearDown would fail.
        m_baseline = File::CountLiveErrorRecords();
    }
    void TearDown() override {
        File::SetErrorChain(nullptr);
        // TrackingOffMakesNoRecords leaves the switch off, so it is turned on again for whatever
        // runs next.
        File::SetErrorTracking(true);
        EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline);
    }

    static int Count(const File::ErrorRecord* r) {
        int n = 0;
        for (; r; r = r->m_next) {
            ++n;
        }
        return n;
    }

    size_t m_baseline = 0;
};

}  // namespace

TEST_F(ErrorStateTest, FirstPushOnAFreshThread) {
    // A new thread is needed because clearing the chain does not reset the code words, which may
    // still hold values from earlier tests.
    std::thread([] {
        EXPECT_EQ(File::GetErrorChain(), nullptr);
        EXPECT_EQ(File::GetLastError(), 0);
        EXPECT_EQ(File::GetLastSystemError(), 0);
        File::PushError(8, nullptr, File::kOriginCoreFile);
        const File::ErrorRecord* r = File::GetErrorChain();
        // A failed ASSERT returns from the lambda only, so the thread is still joined.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_next, nullptr);
        EXPECT_EQ(r->m_depth, 0);
        EXPECT_EQ(r->m_code, 8);
        EXPECT_EQ(r->m_origin, 1);
        // A null message is stored as an empty string, so readers of m_message need no null check
        // for it.
        EXPECT_STREQ(r->m_message, "");
        EXPECT_STREQ(r->m_text, "[0] err=8 text=\n");
        EXPECT_EQ(File::GetLastError(), 8);
    }).join();
}

TEST_F(ErrorStateTest, CodeWordsAreKeptUntilOverwritten) {
    File::SetLastError(File::kErrorDiskFull);
    File::SetLastSystemError(28);
    EXPECT_EQ(File::GetLastError(), 11);
    EXPECT_EQ(File::GetLastSystemError(), 28);
    File::PushError(File::SystemErrorCode(2), "Posix Read (3) - missing", File::kOriginCoreFile);
    // SystemErrorCode adds 100 to the system's number, so 2 becomes 102. The push leaves the
    // system word at 28.
    EXPECT_EQ(File::GetLastError(), 102);
    EXPECT_EQ(File::GetLastSystemError(), 28);
}

TEST_F(ErrorStateTest, NewestFirstWithTheHeadAddressFixed) {
    File::PushError(4, "Posix Open (3) - a", 1);
    File::ErrorRecord* head = File::GetErrorChain();
    File::PushError(6, "Posix Write (3) - b", 1);
    File::PushError(7, "Posix Read (3) - End of File - c", 22);
    // The newest record takes over the head's address and the older contents move down the chain.
    // A head pointer kept across a push therefore shows the new error, not the one it showed
    // before.
    EXPECT_EQ(File::GetErrorChain(), head);
    ASSERT_EQ(Count(head), 3);
    EXPECT_EQ(head->m_code, 7);
    EXPECT_EQ(head->m_origin, 22);
    EXPECT_EQ(head->m_depth, 2);
    EXPECT_EQ(head->m_next->m_code, 6);
    EXPECT_EQ(head->m_next->m_next->m_code, 4);
    EXPECT_EQ(head->m_next->m_next->m_depth, 0);
    // The head's text holds one line per record, newest first, so reading the head alone gives the
    // whole history.
    EXPECT_STREQ(head->m_text,
                 "[2] err=7 text=Posix Read (3) - End of File - c\n"
                 "[1] err=6 text=Posix Write (3) - b\n"
                 "[0] err=4 text=Posix Open (3) - a\n");
}

TEST_F(ErrorStateTest, TwentyPushesKeepSixteenRecords) {
    for (int i = 0; i < 20; ++i) {
        File::PushError(100 + i, ("failure " + std::to_string(i)).c_str(), 4);
    }
    const File::ErrorRecord* r = File::GetErrorChain();
    ASSERT_EQ(Count(r), 16);
    // Depth goes on counting beyond the cap: 20 pushes give depths 0 to 19, and the oldest four, 0
    // to 3, are dropped. The walk goes from 19 down to 4 and leaves the variable at 3.
    int depth = 19;
    for (; r; r = r->m_next, --depth) {
        EXPECT_EQ(r->m_depth, depth);
        EXPECT_EQ(r->m_code, 100 + depth);
        EXPECT_EQ(std::string(r->m_message), "failure " + std::to_string(depth));
    }
    EXPECT_EQ(depth, 3);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(File::GetErrorChain()->m_text).rfind("[19] err=119 text=failure 19\n", 0), 0u);
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline + 16);
}

TEST_F(ErrorStateTest, TextsAreCutAt4095Characters) {
    std::string message(3000, 'm');
    File::PushError(1, message.c_str(), 1);
    File::PushError(2, message.c_str(), 1);
    File::PushError(3, message.c_str(), 1);
    const File::ErrorRecord* r = File::GetErrorChain();
    // The newest line takes 15 + 3000 + 1 = 3016 characters and fits whole; the cut falls in the
    // line of the second record. The message itself keeps its full length.
    EXPECT_EQ(std::string(r->m_text).size(), File::kErrorTextSize - 1);
    EXPECT_EQ(std::string(r->m_text).rfind("[2] err=3 text=mmm", 0), 0u);
    EXPECT_EQ(std::string(r->m_message), message);
}

TEST_F(ErrorStateTest, TrackingOffMakesNoRecords) {
    File::PushError(4, "kept", 1);
    File::ErrorRecord* before = File::GetErrorChain();
    File::SetErrorTracking(false);
    EXPECT_FALSE(File::GetErrorTracking());
    EXPECT_EQ(File::MakeErrorRecord(before, 9, "dropped", 1), nullptr);
    File::PushError(9, "dropped", 1);
    EXPECT_EQ(File::GetErrorChain(), before);
    EXPECT_EQ(Count(before), 1);
    EXPECT_STREQ(before->m_message, "kept");
    // The code word is written whatever the switch says.
    EXPECT_EQ(File::GetLastError(), 9);
}

TEST_F(ErrorStateTest, SetErrorChainFreesOnlyWhenTheChainChanges) {
    File::PushError(1, "a", 1);
    File::PushError(2, "b", 1);
    File::ErrorRecord* chain = File::GetErrorChain();
    // Passing the current head must do nothing. Freeing first would leave the thread with a chain
    // already released.
    File::SetErrorChain(chain);
    EXPECT_EQ(File::GetErrorChain(), chain);
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline + 2);
    EXPECT_STREQ(chain->m_message, "b");

    // A chain built apart from the thread's replaces it; the old one is freed.
    File::ErrorRecord* other = File::MakeErrorRecord(nullptr, 5, "other", 2);
    ASSERT_NE(other, nullptr);
    File::SetErrorChain(other);
    EXPECT_EQ(File::GetErrorChain(), other);
    // The two old records are gone and the new one now belongs to the thread, which leaves one
    // above the baseline.
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline + 1);
    File::SetErrorChain(nullptr);
    EXPECT_EQ(File::GetErrorChain(), nullptr);
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline);
}
