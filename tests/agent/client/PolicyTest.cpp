// Policy timing with a stepped clock: intervals, due entries, triggers
// while an entry is handed out, re-arming, and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "agent/policies/PolicyHandler.h"
#include "tests/agent/client/ClientTestSupport.h"

namespace {

using Agent::PolicyKey;
using Agent::Scoped;

// A message with no work of its own that counts its resets, so a test can tell that Restart()
// reached it.
class CountingMessage : public Agent::BaseMessage {
public:
    void NotifyEvents(Agent::AgentEvents&) override {}
    void Reset() override {
        ++m_resets;
        BaseMessage::Reset();
    }
    int m_resets = 0;
};

class PolicyTest : public ::testing::Test {
protected:
    PolicyTest() : m_handler(new PolicyHandler), m_message(new CountingMessage) {}

    // Entries share the one message, which is enough because they are told apart by key. The
    // policy is returned so that a test can look at its flags after the handler has changed them.
    Scoped<Policy> AddEntry(const char* name, uint32_t ms) {
        Scoped<Policy> policy = new Policy(m_message.get(), ms);
        m_handler->Add(PolicyKey(name), policy.get());
        return policy;
    }

    // Collecting marks the entries pending and works out the next wait, so GetNextWait() is read
    // after it. The caller has to restart what it gets, or those entries stay out of later
    // collects.
    std::vector<Scoped<Policy>> Collect() {
        std::vector<Scoped<Policy>> due;
        m_handler->CollectDue(&due);
        return due;
    }

    KvTest::ScopedPolicyClock m_clock;
    Scoped<PolicyHandler> m_handler;
    Scoped<CountingMessage> m_message;
};

// Milliseconds become microseconds with a floor of 100 ms: 50 and 0 both give 100000, while 101
// gives 101000. The largest value would wrap in a 32-bit product. A new entry is triggered but not
// pending, and its time starts now.
TEST_F(PolicyTest, ConstructorIntervalsHaveAFloorAndA64BitProduct) {
    struct Case {
        uint32_t ms;
        uint64_t us;
    } cases[] = {{50, 100000}, {100, 100000}, {101, 101000}, {0, 100000}, {0xFFFFFFFFu, 4294967295000ull}};
    for (const Case& c : cases) {
        Scoped<Policy> policy = new Policy(m_message.get(), c.ms);
        EXPECT_EQ(policy->GetInterval(), c.us) << c.ms;
        EXPECT_TRUE(policy->IsTriggered());
        EXPECT_FALSE(policy->IsPending());
        EXPECT_EQ(policy->GetStart(), m_clock.NowUs());
    }
    Scoped<Policy> fallback = new Policy(m_message.get());
    EXPECT_EQ(fallback->GetInterval(), 100000u);
}

TEST_F(PolicyTest, SetIntervalOfMinusOneKeepsTheFull64BitProduct) {
    AddEntry("entry", 0xFFFFFFFFu);
    m_handler->SetInterval(PolicyKey("entry"), 0xFFFFFFFFu);
    EXPECT_EQ(m_handler->Find(PolicyKey("entry"))->GetInterval(), 4294967295000ull);
    // SetInterval() applies the same floor as the constructor: 20 ms becomes 100 ms.
    m_handler->SetInterval(PolicyKey("entry"), 20);
    EXPECT_EQ(m_handler->Find(PolicyKey("entry"))->GetInterval(), 100000u);
}

TEST_F(PolicyTest, ANewEntryIsDueAtTheFirstCollectWhateverItsInterval) {
    // No time has passed, so it is the initial trigger that makes the hourly entry due.
    Scoped<Policy> policy = AddEntry("hourly", 3600000);
    auto due = Collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].get(), policy.get());
    EXPECT_TRUE(policy->IsPending());
    EXPECT_EQ(m_handler->GetNextWait(), 3600000u);  // a due entry bounds the wait by its interval
}

TEST_F(PolicyTest, AHandedOutEntryIsNotHandedOutAgainUntilRestarted) {
    Scoped<Policy> policy = AddEntry("entry", 1000);
    ASSERT_EQ(Collect().size(), 1u);
    // Five intervals go by, but a pending entry is passed over. Restart() then counts from the
    // current time, so the full 1000 ms lie ahead and no missed turns are made up.
    m_clock.AdvanceMs(5000);
    EXPECT_TRUE(Collect().empty());
    m_handler->Restart(policy.get());
    EXPECT_EQ(m_message->m_resets, 1);
    EXPECT_FALSE(policy->IsPending());
    EXPECT_FALSE(policy->IsTriggered());
    EXPECT_EQ(policy->GetStart(), m_clock.NowUs());
    EXPECT_TRUE(Collect().empty());
    EXPECT_EQ(m_handler->GetNextWait(), 1000u);
}

// A trigger that comes while the entry is handed out (its message about to
// run or running) must not be wiped out by the restart after the run.
TEST_F(PolicyTest, ATriggerWhileHandedOutMakesTheEntryDueAtOnceAfterTheRestart) {
    Scoped<Policy> policy = AddEntry("entry", 60000);
    ASSERT_EQ(Collect().size(), 1u);
    // The trigger is kept while the entry is pending: the collect right after finds nothing, and
    // the one after Restart() finds the entry although none of its 60000 ms have passed.
    m_handler->Trigger(PolicyKey("entry"));
    EXPECT_TRUE(Collect().empty());
    m_handler->Restart(policy.get());
    auto due = Collect();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].get(), policy.get());
    // Only once: the next restart without a trigger waits the interval.
    m_handler->Restart(policy.get());
    EXPECT_TRUE(Collect().empty());
}

TEST_F(PolicyTest, ElapsedEqualToTheIntervalIsNotYetDue) {
    Scoped<Policy> policy = AddEntry("entry", 1000);
    Collect();
    m_handler->Restart(policy.get());
    // The comparison is strict. At exactly 1000 ms the remaining wait is 0 but nothing is due; one
    // microsecond more makes the entry due.
    m_clock.AdvanceMs(1000);
    EXPECT_TRUE(Collect().empty());
    EXPECT_EQ(m_handler->GetNextWait(), 0u);
    m_clock.AdvanceUs(1);
    EXPECT_EQ(Collect().size(), 1u);
}

TEST_F(PolicyTest, TheNextWaitIsTheSmallestRemainingTime) {
    Scoped<Policy> a = AddEntry("a", 1000);
    Scoped<Policy> b = AddEntry("b", 5000);
    Collect();
    m_handler->Restart(a.get());
    m_handler->Restart(b.get());
    m_clock.AdvanceMs(300);
    EXPECT_TRUE(Collect().empty());
    // Entry a has 1000 - 300 = 700 ms left and b has 4700, so a decides.
    EXPECT_EQ(m_handler->GetNextWait(), 700u);
}

TEST_F(PolicyTest, TriggerOnAMissingKeyInsertsAnEmptySlotAndNothingElse) {
    Scoped<Policy> policy = AddEntry("present", 1000);
    Collect();
    m_handler->Restart(policy.get());
    // Taking the Add's signal first matters: if it were still set, the later WaitForWake(0) would
    // return true and say nothing about Trigger(). The empty slot must also be skipped by
    // Collect() and by the wait.
    m_handler->WaitForWake(0);  // the signal of the Add
    m_handler->Trigger(PolicyKey("missing"));
    EXPECT_FALSE(m_handler->Find(PolicyKey("missing")));
    EXPECT_FALSE(m_handler->WaitForWake(0));
    EXPECT_TRUE(Collect().empty());
    EXPECT_EQ(m_handler->GetNextWait(), 1000u);
}

TEST_F(PolicyTest, TriggerMakesDueAndSortsAsDueNow) {
    Scoped<Policy> later = AddEntry("later", 600000);
    Scoped<Policy> soon = AddEntry("soon", 1000);
    Collect();
    m_handler->Restart(later.get());
    m_handler->Restart(soon.get());
    // After 2000 ms, soon is overdue by 1000 ms, while later is far from its 600000 ms and becomes
    // due by the trigger alone.
    m_clock.AdvanceMs(2000);
    m_handler->WaitForWake(0);
    m_handler->Trigger(PolicyKey("later"));
    EXPECT_TRUE(m_handler->WaitForWake(0));
    auto due = Collect();
    ASSERT_EQ(due.size(), 2u);
    // CompareDue orders by due time, so the entry that is overdue longest comes first.
    std::sort(due.begin(), due.end(), Policy::CompareDue);
    // Pulled back by a whole interval: due now, after the overdue entry.
    EXPECT_EQ(later->DueTime(), m_clock.NowUs());
    EXPECT_EQ(due[0].get(), soon.get());
    EXPECT_EQ(due[1].get(), later.get());
}

// With 300 ms elapsed, a longer interval triggers nothing, but shortening to 200 does, as the new
// interval is already over. In the second half just 100 ms have elapsed, so the same change to 200
// leaves the entry waiting.
TEST_F(PolicyTest, SetIntervalTriggersOnlyAShortenedAndElapsedEntry) {
    Scoped<Policy> policy = AddEntry("entry", 500);
    Collect();
    m_handler->Restart(policy.get());
    m_clock.AdvanceMs(300);
    m_handler->SetInterval(PolicyKey("entry"), 3600000);
    EXPECT_FALSE(policy->IsTriggered());
    EXPECT_EQ(policy->GetInterval(), 3600000000ull);
    m_handler->SetInterval(PolicyKey("entry"), 200);
    EXPECT_TRUE(policy->IsTriggered());  // 300 ms have passed, more than 200
    EXPECT_EQ(Collect().size(), 1u);

    m_handler->Restart(policy.get());
    m_handler->SetInterval(PolicyKey("entry"), 3600000);
    m_clock.AdvanceMs(100);
    m_handler->SetInterval(PolicyKey("entry"), 200);
    EXPECT_FALSE(policy->IsTriggered());
}

TEST_F(PolicyTest, SetIntervalWakesTheThreadOnlyForAShorterWait) {
    Scoped<Policy> policy = AddEntry("entry", 60000);
    Collect();
    m_handler->Restart(policy.get());
    // Nothing is due now, so this collect settles the wait that SetInterval() compares with. The
    // clock stands still, so the wake for 500 ms comes from the shorter wait and not from an
    // elapsed interval.
    Collect();  // next wait 60000 ms
    m_handler->WaitForWake(0);
    m_handler->SetInterval(PolicyKey("entry"), 90000);
    EXPECT_FALSE(m_handler->WaitForWake(0));
    m_handler->SetInterval(PolicyKey("entry"), 500);
    EXPECT_TRUE(m_handler->WaitForWake(0));
}

// True means the entry was left alone, because it is pending or because no more than the given
// time has passed; false means it was triggered. Exactly 100 ms still counts as recent, 101 ms
// does not. The interval of 300000 ms rules out that the entry came due by itself.
TEST_F(PolicyTest, TriggerIfElapsedLeavesAPendingOrRecentEntryAlone) {
    Scoped<Policy> policy = AddEntry("games list policy", 300000);
    Collect();
    EXPECT_TRUE(m_handler->TriggerIfElapsed(PolicyKey("games list policy"), 100));  // a fetch is under way
    m_handler->Restart(policy.get());
    m_clock.AdvanceMs(100);
    EXPECT_TRUE(m_handler->TriggerIfElapsed(PolicyKey("games list policy"), 100));
    EXPECT_TRUE(Collect().empty());
    m_clock.AdvanceMs(1);
    m_handler->WaitForWake(0);
    EXPECT_FALSE(m_handler->TriggerIfElapsed(PolicyKey("games list policy"), 100));
    EXPECT_TRUE(m_handler->WaitForWake(0));
    EXPECT_EQ(Collect().size(), 1u);
}

// The second Add takes over the slot of the first, so one entry is collected, not two.
TEST_F(PolicyTest, KeysDifferingInCaseAreOneEntryAndAddReplaces) {
    Scoped<Policy> first = AddEntry("Game Data Client", 1000);
    EXPECT_EQ(m_handler->Find(PolicyKey("game data client")).get(), first.get());
    Scoped<Policy> second = AddEntry("GAME DATA CLIENT", 1000);
    EXPECT_EQ(m_handler->Find(PolicyKey("game data client")).get(), second.get());
    EXPECT_EQ(Collect().size(), 1u);
}

TEST_F(PolicyTest, KeysCompareByNameWhenTheirHashesMeet) {
    PolicyKey a("first");
    PolicyKey b("second");
    // With equal hashes, equality and order must fall back to the names. Otherwise the second Add
    // would replace the first entry, and both lookups would find pb.
    b.m_hash = a.m_hash;  // two names that happen to share a hash
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a < b || b < a);
    Scoped<Policy> pa = new Policy(m_message.get(), 1000);
    Scoped<Policy> pb = new Policy(m_message.get(), 1000);
    m_handler->Add(a, pa.get());
    m_handler->Add(b, pb.get());
    EXPECT_EQ(m_handler->Find(a).get(), pa.get());
    EXPECT_EQ(m_handler->Find(b).get(), pb.get());
    // The hash ignores case too, or keys differing in case could not meet in one entry.
    EXPECT_EQ(PolicyKey("x").m_hash, Agent::HashPolicyName("X"));
}

// Callers trigger and re-arm entries from their own threads while the
// policy thread collects, sorts and restarts them.
TEST_F(PolicyTest, TriggersFromOtherThreadsMeetThePolicyPass) {
    Scoped<Policy> a = AddEntry("a", 500);
    Scoped<Policy> b = AddEntry("b", 700);
    std::thread caller([this] {
        for (int i = 0; i < 500; ++i) {
            m_handler->Trigger(PolicyKey(i % 2 ? "a" : "b"));
            // The interval moves from 200 to 699 ms while the other loop steps the clock by 500 ms
            // in all, so entries come due both by trigger and by time.
            m_handler->SetInterval(PolicyKey("a"), 200 + i);
            m_handler->TriggerIfElapsed(PolicyKey("b"), 100);
        }
    });
    for (int pass = 0; pass < 500; ++pass) {
        auto due = Collect();
        std::sort(due.begin(), due.end(), Policy::CompareDue);
        // Each pass restarts what it collected; an entry left pending would drop out of the
        // remaining passes.
        for (auto& policy : due) m_handler->Restart(policy.get());
        m_clock.AdvanceMs(1);
    }
    // The join comes before the checks so that nothing else touches the entries. How the loops
    // interleave differs between runs, so the test counts no turns and just asks that a last
    // trigger is not lost.
    caller.join();
    m_handler->Trigger(PolicyKey("a"));
    auto due = Collect();
    EXPECT_TRUE(std::find_if(due.begin(), due.end(), [&](auto& p) { return p.get() == a.get(); }) !=
                    due.end() ||
                a->IsPending());
}

}  // namespace
