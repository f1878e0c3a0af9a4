// The commands that steer a game's session, background-download, shortcut
// and register operations. A uid whose operation of the kind is of another
// class is left alone.
#include "agent/manager/AgentManagerImpl.h"
#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/resources/GameResource.h"

namespace Agent {

// Each command finds the uid's operation of one kind, checks its class and passes it the caller's
// data. Where a command also starts or schedules the operation, the data goes in first, so the run
// can use it. Launching a game does more: it first stops operations that conflict with a session.
void AgentManagerImpl::DoLaunchGame(const std::string& uid, const std::vector<std::string>& arguments) {
    StopConflictingOperations(kOpGameSession);
    if (Scoped<ExecuteOperation> execute = OperationOf<ExecuteOperation>(uid, kOpGameSession)) {
        execute->AddSession(arguments, false);
        execute->StartIfPending();
    }
    // Outside the class test, so the version operation is rerun even when no session was added.
    GetOperation(uid, kOpVersion)->Rerun();
}

void AgentManagerImpl::DoSetBackgroundDownload(const std::string& uid, bool enabled) {
    if (Scoped<BackfillOperation> backfill = OperationOf<BackfillOperation>(uid, kOpBackfill))
        backfill->SetBackgroundDownload(enabled);
}

void AgentManagerImpl::DoCreateShortcut(const std::string& uid, const std::string& title) {
    Scoped<CreateShortcutOperation> shortcut = OperationOf<CreateShortcutOperation>(uid, kOpCreateShortcut);
    // The cast gives null for an operation of another class; then neither the title nor the
    // schedule is touched.
    if (!shortcut)
        return;
    shortcut->SetTitle(title);
    shortcut->Schedule();
}

void AgentManagerImpl::SetRegisterInstructions(const std::string& uid, InstructionsDataType dataType,
                                               const std::string& text) {
    // Only stores the data; unlike the shortcut command, nothing is scheduled here.
    if (Scoped<RegisterOperation> reg = OperationOf<RegisterOperation>(uid, kOpRegister))
        reg->SetInstructionsData(dataType, text);
}

}  // namespace Agent
