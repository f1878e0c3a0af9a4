// Start: the game list and the Agent's own update as timed entries, then
// the "Policy Handler Thread".
#include "agent/manager/AgentManagerImpl.h"
#include "agent/messages/GameListMessage.h"
#include "agent/operations/AgentUpdateOperation.h"
#include "agent/operations/OperationMessage.h"

namespace Agent {
namespace {

constexpr uint32_t kStartIntervalMs = 300000;

}  // namespace

void AgentManagerImpl::Start() {
    // A stopped manager holds no server; it is not started again.
    if (m_stop.load())
        return;
    Scoped<BaseMessage> list = new GameListMessage(this);
    m_policyHandler->Add(GameListPolicyKey(), new Policy(list.get(), kStartIntervalMs));

    Scoped<Operation> update = new AgentUpdateOperation;
    {
        std::lock_guard<std::mutex> hold(m_agentUpdateLock);
        m_agentUpdate = update;
    }
    update->SetPolicyHandler(m_policyHandler.get());
    Scoped<BaseMessage> message = new OperationMessage(update.get());
    m_policyHandler->Add(update->GetPolicyKey(), new Policy(message.get(), kStartIntervalMs));

    StartThread();
}

}  // namespace Agent
