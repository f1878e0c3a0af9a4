// Which class a resource builds for each kind of operation; kinds this
// client does not drive get an ignored operation.
#include <atomic>

#include "agent/operations/InstallOperation.h"
#include "agent/resources/GameResource.h"

namespace Agent {
namespace {

std::atomic<OperationMaker> g_maker{nullptr};

}  // namespace

OperationMaker SetOperationMaker(OperationMaker maker) {
    return g_maker.exchange(maker);
}

Scoped<Operation> GameResource::CreateOperation(AgentOpType type, bool create) {
    if (OperationMaker maker = g_maker.load())
        if (Operation* made = maker(type, m_uid, m_gameData.get(), create))
            return made;
    switch (type) {
        case kOpInstall:
            return new InstallOperation(m_uid, m_gameData.get(), create);
        default:
            return new IgnoredOperation(m_uid, type);
    }
}

}  // namespace Agent
