// Which class a resource builds for each kind of operation; kinds this
// client does not drive get an ignored operation.
#include <atomic>

#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/DeleteInstallResourceOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/UninstallOperation.h"
#include "agent/operations/VersionOperation.h"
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
        case kOpVersion:
            return new VersionOperation(m_uid, m_gameData.get(), create);
        case kOpGameSession:
            return new ExecuteOperation(m_uid, m_gameData.get(), create);
        case kOpUninstall:
            return new UninstallOperation(m_uid, m_gameData.get(), create);
        case kOpDeleteInstallResource:
            return new DeleteInstallResourceOperation(m_uid, m_gameData.get(), create);
        case kOpBackfill:
            return new BackfillOperation(m_uid, m_gameData.get(), create);
        case kOpRegister:
            return new RegisterOperation(m_uid);
        case kOpCreateShortcut:
            return new CreateShortcutOperation(m_uid, m_gameData.get(), create);
        default:
            return new IgnoredOperation(m_uid, type);
    }
}

}  // namespace Agent
