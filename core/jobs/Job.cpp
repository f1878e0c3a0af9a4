// Job inputs, execution and completion: how a result, or a failure, moves
// from a finished job into its downstream job.
#include "core/jobs/Job.h"

namespace Korvanta::Jobs {

namespace {
bool IsSlot(int32_t slot) {
    return slot >= 0 && slot < Job::kMaxInputs;
}
}  // namespace

Job::Job(int32_t inputCount)
    : m_inputCount(inputCount < 0 ? 0 : (inputCount > kMaxInputs ? kMaxInputs : inputCount)) {}

bool Job::SetInput(int32_t slot, JobData* data) {
    if (!IsSlot(slot)) {
        return false;
    }
    m_inputs[slot] = data;
    return true;
}

void Job::SetDownstream(const RefPtr<Job>& job, int32_t slot) {
    m_downstream = job;
    m_downstreamSlot = slot;
}

bool Job::HasInput(int32_t slot) const {
    return slot >= 0 && slot < m_inputCount && m_inputs[slot];
}

JobData* Job::GetInput(int32_t slot) const {
    return IsSlot(slot) ? m_inputs[slot].get() : nullptr;
}

bool Job::Execute() {
    bool ok = Cancelled() ? false : Run();
    m_succeeded.store(ok, std::memory_order_release);
    return ok;
}

RefPtr<Job> Job::Complete() {
    if (!m_downstream || !IsSlot(m_downstreamSlot)) {
        return nullptr;
    }
    Job* next = m_downstream.get();
    if (!Failed() && m_output) {
        next->m_inputs[m_downstreamSlot] = m_output.get();
        m_output = nullptr;
    } else {
        // Failure flows down the chain: the consumer gets an empty input and
        // is skipped when its turn comes, and so on to the end.
        RefPtr<JobData> empty(new JobData());
        next->m_inputs[m_downstreamSlot] = empty;
        next->m_cancelled.store(true, std::memory_order_release);
    }
    return m_downstream;
}

bool Job::IsReady() const {
    for (int32_t slot = 0; slot < m_inputCount; ++slot) {
        if (!m_inputs[slot]) {
            return false;
        }
    }
    return true;
}

}  // namespace Korvanta::Jobs
