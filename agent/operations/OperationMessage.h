// Agent::OperationMessage, the message that carries one operation: every
// step of the runner is forwarded to the operation.
#pragma once

#include <string>

#include "agent/messages/BaseMessage.h"
#include "agent/operations/Operation.h"

namespace Agent {

class OperationMessage : public BaseMessage {
public:
    explicit OperationMessage(Operation* operation) : m_operation(operation) {}

    std::string GetPath() override;
    void BuildRequest(AgentRequest& request) override { m_operation->RequestBuilder(request); }
    void HandleResponse(int32_t status, const ParsedData& reply) override;
    // An Agent error the kind does not handle: OnError with the operation's
    // uid, and the operation is done.
    void HandleError(AgentEvents& events, const ParsedData& reply) override;
    int32_t GetDeliveryKind() override { return kDeliverOperation; }
    void Reset() override;
    void Prepare() override { m_state = m_operation->Prepare(); }
    void NotifyEvents(AgentEvents& events) override;
    // The operation's Reset. A reset that starts over is made once per run:
    // a create answered with 404 again fails the run instead of repeating it
    // without end; the next due time tries again.
    void HandleNotFound() override;
    bool ShouldRetry() override { return m_operation->Retry(); }
    // The Agent refused the request with a status nobody handles; the
    // operation is told, so that a refused create is tried again.
    void Abort() override;
    bool HandleLaunchFailure() override;

    Operation* GetOperation() const { return m_operation.get(); }

private:
    Scoped<Operation> m_operation;
    bool m_startedOverThisRun = false;
};

}  // namespace Agent
