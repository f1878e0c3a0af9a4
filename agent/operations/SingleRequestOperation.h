// Agent::SingleRequestOperation, the base of kinds that carry out one
// request each time they are asked: done after the Agent's answer, so that
// later due times send nothing, and ready again when scheduled.
#pragma once

#include <string>

#include "agent/operations/Operation.h"

namespace Agent {

class SingleRequestOperation : public Operation {
public:
    using Operation::Operation;

    void HandleCreateResponse(int32_t, const ParsedData&) override { MarkDone(); }
    void HandleAttachResponse(int32_t, const ParsedData&) override { MarkDone(); }
    void NotifyEvents(AgentEvents&) override {}
    void Requested() override {
        if (m_state == kOpStateDone)
            m_state = kOpStateCreate;
    }

protected:
    ~SingleRequestOperation() override = default;
};

}  // namespace Agent
