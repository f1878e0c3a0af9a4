// Chain queries by code, origin or both: visit, test and collect.
#include "core/error/ErrorQueries.h"

#include <gtest/gtest.h>

#include <vector>

namespace File = Korvanta::File;

namespace {

// Runs the chain queries over the same five records, pushed before each test and cleared after it.
// The three query families (visit, test, collect) take the chain head as an argument, so a test
// can pass the fixture's chain, a new one or null. Matching is per record, and results come newest
// first, the reverse of the push order.
class ErrorQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        File::SetErrorChain(nullptr);
        // Oldest first: {code, origin}.
        File::PushError(4, "open", 1);
        File::PushError(3, "lock", 2);
        File::PushError(4, "archive open", 4);
        File::PushError(7, "read", 1);
        File::PushError(4, "reopen", 1);
        // Read once the pushes have built the chain. The head is the newest record, "reopen".
        m_chain = File::GetErrorChain();
    }
    void TearDown() override { File::SetErrorChain(nullptr); }

    // The context is the address of the test's vector. Only the message pointer is stored, so the
    // entries are good just as long as the chain lives.
    static bool Record(File::ErrorRecord* record, void* context) {
        static_cast<std::vector<const char*>*>(context)->push_back(record->m_message);
        return false;  // ignored
    }

    File::ErrorRecord* m_chain = nullptr;
};

}  // namespace

TEST_F(ErrorQueriesTest, TestForms) {
    EXPECT_TRUE(File::HasErrorFromWithCode(m_chain, 1, 4));
    EXPECT_TRUE(File::HasErrorFrom(m_chain, 2));
    EXPECT_FALSE(File::HasErrorFrom(m_chain, 20));
    EXPECT_TRUE(File::HasErrorWithCode(m_chain, 7));
    EXPECT_FALSE(File::HasErrorWithCode(m_chain, 11));
    // Origin 2 and code 4 both occur in the chain, but not in one record: "lock" has origin 2 with
    // code 3.
    EXPECT_FALSE(File::HasErrorFromWithCode(m_chain, 2, 4));
}

TEST_F(ErrorQueriesTest, OnlyTheGivenOriginCounts) {
    // This frees the records m_chain points to, so the test asks for the new head instead of using
    // m_chain.
    File::SetErrorChain(nullptr);
    File::PushError(4, "Posix Open (3) - x", 1);
    EXPECT_TRUE(File::HasErrorFromWithCode(File::GetErrorChain(), 1, 4));
    EXPECT_FALSE(File::HasErrorFrom(File::GetErrorChain(), 2));
}

TEST_F(ErrorQueriesTest, VisitsNewestFirstAndIgnoresTheCallbackResult) {
    std::vector<const char*> seen;
    EXPECT_TRUE(File::ForEachErrorWithCode(m_chain, 4, Record, &seen));
    // Record returned false at the first match, yet all three records with code 4 were visited.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_STREQ(seen[0], "reopen");
    EXPECT_STREQ(seen[1], "archive open");
    EXPECT_STREQ(seen[2], "open");

    // Record appends, so the vector is emptied between queries to keep the counts separate.
    seen.clear();
    EXPECT_TRUE(File::ForEachErrorFrom(m_chain, 1, Record, &seen));
    EXPECT_EQ(seen.size(), 3u);
    seen.clear();
    EXPECT_TRUE(File::ForEachErrorFromWithCode(m_chain, 1, 7, Record, &seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_STREQ(seen[0], "read");
    // The result says whether a record matched, not what a callback did, so a null callback still
    // gives true for origin 4.
    EXPECT_TRUE(File::ForEachErrorFrom(m_chain, 4, nullptr, nullptr));
    EXPECT_FALSE(File::ForEachErrorFrom(m_chain, 21, Record, &seen));
}

TEST_F(ErrorQueriesTest, CollectAppendsBehindExistingEntries) {
    File::ErrorRecord marker{};
    std::vector<File::ErrorRecord*> list{&marker};
    EXPECT_TRUE(File::CollectErrorsWithCode(m_chain, 4, list));
    // One marker plus the three records with code 4 makes four entries.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], &marker);
    EXPECT_EQ(list[1], m_chain);
    EXPECT_STREQ(list[2]->m_message, "archive open");
    EXPECT_STREQ(list[3]->m_message, "open");

    std::vector<File::ErrorRecord*> fromLocks;
    EXPECT_TRUE(File::CollectErrorsFrom(m_chain, 2, fromLocks));
    ASSERT_EQ(fromLocks.size(), 1u);
    EXPECT_STREQ(fromLocks[0]->m_message, "lock");
    std::vector<File::ErrorRecord*> none;
    EXPECT_FALSE(File::CollectErrorsFromWithCode(m_chain, 2, 4, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(ErrorQueriesTest, NullChainAnswersFalseAndCallsNothing) {
    std::vector<const char*> seen;
    std::vector<File::ErrorRecord*> list;
    // Null stands for a thread without errors, so it is an ordinary input for all nine queries.
    EXPECT_FALSE(File::ForEachErrorWithCode(nullptr, 4, Record, &seen));
    EXPECT_FALSE(File::ForEachErrorFrom(nullptr, 1, Record, &seen));
    EXPECT_FALSE(File::ForEachErrorFromWithCode(nullptr, 1, 4, Record, &seen));
    EXPECT_FALSE(File::HasErrorWithCode(nullptr, 4));
    EXPECT_FALSE(File::HasErrorFrom(nullptr, 1));
    EXPECT_FALSE(File::HasErrorFromWithCode(nullptr, 1, 4));
    EXPECT_FALSE(File::CollectErrorsWithCode(nullptr, 4, list));
    EXPECT_FALSE(File::CollectErrorsFrom(nullptr, 1, list));
    EXPECT_FALSE(File::CollectErrorsFromWithCode(nullptr, 1, 4, list));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(list.empty());
}
