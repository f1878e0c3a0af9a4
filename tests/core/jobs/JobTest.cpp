// Job inputs, readiness, execution and the hand-over of results and
// failures to the downstream job.
#include "core/jobs/Job.h"

#include <gtest/gtest.h>

#include "tests/core/jobs/TestJobs.h"

using Korvanta::Jobs::Job;
using Korvanta::Jobs::JobData;
using Korvanta::Jobs::RefPtr;
using KvTest::IntData;
using KvTest::TestJob;
using KvTest::ValueOf;

TEST(JobTest, InputCountIsKeptWithinFourSlots) {
    // Counts outside the range are clamped, not refused: 9 becomes 4 and -3 becomes 0.
    EXPECT_EQ(TestJob::Make(9)->GetInputCount(), 4);
    EXPECT_EQ(TestJob::Make(-3)->GetInputCount(), 0);
    EXPECT_EQ(TestJob::Make(2)->GetInputCount(), 2);
}

TEST(JobTest, NewJobState) {
    auto job = TestJob::Make(0);
    EXPECT_TRUE(job->IsReady());  // no inputs: ready at once
    EXPECT_FALSE(job->Failed());
    EXPECT_FALSE(job->Cancelled());
    EXPECT_EQ(job->GetOutput(), nullptr);
    EXPECT_EQ(job->GetDownstream(), nullptr);
}

TEST(JobTest, SlotsAreCheckedOnBothEnds) {
    auto job = TestJob::Make(2);
    // The test's own reference makes the count 1, the base for the counts checked below.
    RefPtr<JobData> data(new IntData(5));
    for (int32_t slot : {-1, -100, 4, 5}) {
        EXPECT_FALSE(job->SetInput(slot, data.get())) << slot;
        EXPECT_EQ(job->GetInput(slot), nullptr) << slot;
        EXPECT_FALSE(job->HasInput(slot)) << slot;
    }
    // Refused calls must not keep a reference to the data.
    EXPECT_EQ(data->RefCount(), 1);

    EXPECT_TRUE(job->SetInput(3, data.get()));  // a slot beyond the count exists but does not count
    EXPECT_FALSE(job->HasInput(3));
    EXPECT_FALSE(job->IsReady());
    EXPECT_TRUE(job->SetInput(0, data.get()));
    EXPECT_FALSE(job->IsReady());
    EXPECT_TRUE(job->SetInput(1, data.get()));
    EXPECT_TRUE(job->IsReady());
    // One reference is the test's own, and slots 3, 0 and 1 hold one each.
    EXPECT_EQ(data->RefCount(), 4);
    // Setting null is accepted and empties the slot: its reference is dropped, from 4 to 3, and
    // the job is no longer ready.
    EXPECT_TRUE(job->SetInput(1, nullptr));
    EXPECT_FALSE(job->IsReady());
    EXPECT_EQ(data->RefCount(), 3);
}

TEST(JobTest, CancelledJobFailsWithoutRunning) {
    auto upstream = TestJob::Make(0);
    auto job = TestJob::Make(1);
    upstream->SetDownstream(job.get(), 0);
    upstream->SetFails(true);
    EXPECT_FALSE(upstream->Execute());
    EXPECT_TRUE(upstream->Failed());
    // Complete hands back the consumer even after a failure, so that the caller can go on to
    // execute it and pass the failure along.
    ASSERT_EQ(upstream->Complete().get(), job.get());
    EXPECT_TRUE(job->Cancelled());
    // Cancelling also fills the slot, so the job counts as ready and does not wait for a result
    // that will never come.
    EXPECT_TRUE(job->IsReady());
    EXPECT_FALSE(job->Execute());
    EXPECT_EQ(job->Runs(), 0);
    EXPECT_TRUE(job->Failed());
}

TEST(JobTest, CompleteMovesTheOutputDownstream) {
    auto first = TestJob::Make(0);
    auto second = TestJob::Make(2);
    first->SetDownstream(second.get(), 1);
    ASSERT_TRUE(first->Execute());
    ASSERT_EQ(ValueOf(first->GetOutput()), 1);
    // The consumer is answered although its slot 0 is still empty, so a caller has to check
    // IsReady before executing it.
    RefPtr<Job> next = first->Complete();
    EXPECT_EQ(next.get(), second.get());
    EXPECT_EQ(first->GetOutput(), nullptr);
    EXPECT_EQ(ValueOf(second->GetInput(1)), 1);
    EXPECT_EQ(second->GetInput(1)->RefCount(), 1);  // the output's own reference went with it
    EXPECT_FALSE(second->Cancelled());
    EXPECT_FALSE(second->IsReady());
}

// Failure flows down the chain: a job whose work fails, or succeeds without
// an output, cancels its consumer, which is skipped and cancels its own.
TEST(JobTest, FailureCancelsTheRestOfTheChain) {
    for (bool noOutputInstead : {false, true}) {
        auto a = TestJob::Make(0);
        auto b = TestJob::Make(1);
        auto c = TestJob::Make(1);
        a->SetDownstream(b.get(), 0);
        b->SetDownstream(c.get(), 0);
        if (noOutputInstead) {
            a->SetProducesOutput(false);
        } else {
            a->SetFails(true);
        }
        // Work that succeeds without an output still makes Execute answer true; the missing output
        // turns into a cancellation only in Complete.
        EXPECT_EQ(a->Execute(), noOutputInstead);
        ASSERT_EQ(a->Complete().get(), b.get());
        ASSERT_TRUE(b->Cancelled());
        ASSERT_NE(b->GetInput(0), nullptr);
        EXPECT_EQ(ValueOf(b->GetInput(0)), -1);  // an empty result, not an IntData
        EXPECT_FALSE(b->Execute());
        // The skipped job must be completed like one that ran, since this step is what cancels the
        // next consumer.
        ASSERT_EQ(b->Complete().get(), c.get());
        EXPECT_TRUE(c->Cancelled());
        EXPECT_FALSE(c->Execute());
        EXPECT_EQ(b->Runs() + c->Runs(), 0);
    }
}

TEST(JobTest, CompleteWithoutUsableDownstreamAnswersNull) {
    auto lone = TestJob::Make(0);
    ASSERT_TRUE(lone->Execute());
    EXPECT_EQ(lone->Complete().get(), nullptr);
    // Without a consumer the output stays with the job, where it can still be read.
    EXPECT_EQ(ValueOf(lone->GetOutput()), 1);  // nobody took it

    // These slots lie just below, just past and well past the valid range of 0 to 3.
    for (int32_t slot : {-1, 4, 7}) {
        auto job = TestJob::Make(0);
        auto next = TestJob::Make(1);
        job->SetDownstream(next.get(), slot);
        // A failure would cancel a consumer linked through a valid slot, so an untouched next job
        // shows that the bad slot stops the hand-over altogether.
        job->SetFails(true);
        job->Execute();
        EXPECT_EQ(job->Complete().get(), nullptr) << slot;
        EXPECT_FALSE(next->Cancelled()) << slot;
        EXPECT_EQ(next->GetInput(0), nullptr) << slot;
    }
}
