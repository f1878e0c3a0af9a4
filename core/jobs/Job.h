// Korvanta::Jobs::Job: a counted unit of work with up to four input results,
// one output result and at most one downstream job that consumes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/jobs/JobData.h"
#include "core/memory/RefCounted.h"

namespace Korvanta::Jobs {

class Job : public Lock::RefCounted {
public:
    static constexpr int32_t kMaxInputs = 4;

    // The input count is kept within [0, kMaxInputs].
    explicit Job(int32_t inputCount);

    // Takes a reference to data (null empties the slot); false, changing
    // nothing, for a slot outside [0, kMaxInputs).
    bool SetInput(int32_t slot, JobData* data);
    // The slot is checked when the job completes.
    void SetDownstream(const RefPtr<Job>& job, int32_t slot);
    // True when the slot lies within [0, input count) and holds a result.
    bool HasInput(int32_t slot) const;
    // The slot's result; null when empty or outside [0, kMaxInputs).
    JobData* GetInput(int32_t slot) const;

    // A cancelled job fails without running; otherwise the result of Run.
    bool Execute();
    // Hands the output (or, after a failure, an empty result and the
    // cancellation) to the downstream job and answers it; null when there is
    // none or its slot is outside [0, kMaxInputs).
    RefPtr<Job> Complete();

    // True when each of the first input-count slots holds a result.
    virtual bool IsReady() const;
    // Chooses the worker pool that runs the job.
    virtual int32_t GetKind() const = 0;

    int32_t GetInputCount() const { return m_inputCount; }
    JobData* GetOutput() const { return m_output.get(); }
    bool Failed() const { return !m_succeeded.load(std::memory_order_acquire); }
    bool Cancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    Job* GetDownstream() const { return m_downstream.get(); }
    int32_t GetDownstreamSlot() const { return m_downstreamSlot; }

    // A job so marked runs inside Submit on the submitting thread.
    void SetRunOnSubmittingThread(bool value) { m_runOnSubmittingThread = value; }
    bool RunsOnSubmittingThread() const { return m_runOnSubmittingThread; }

protected:
    ~Job() override = default;

    // The job's work; sets the output. False marks the job failed.
    virtual bool Run() = 0;
    void SetOutput(JobData* data) { m_output = data; }

private:
    int32_t m_inputCount;
    RefPtr<JobData> m_inputs[kMaxInputs];
    // Written by the thread that runs the job before it goes onto the
    // finished queue and read after it is taken off; the queue's lock orders
    // the two.
    RefPtr<JobData> m_output;
    RefPtr<Job> m_downstream;
    int32_t m_downstreamSlot = 0;
    bool m_runOnSubmittingThread = false;
    std::atomic<bool> m_succeeded{true};
    std::atomic<bool> m_cancelled{false};
};

}  // namespace Korvanta::Jobs
