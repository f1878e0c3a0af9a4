// The commands of the manager's interface: each becomes a job of the policy
// thread holding copies of its arguments, and the implementations of those
// that need only the operation base class.
#include "agent/manager/AgentManagerImpl.h"
#include "agent/resources/GameResource.h"

namespace Agent {
namespace {

// Wraps each public command in a closure for RunOrPost. The closures capture strings and other
// arguments by value, so the caller's own may be gone when the job runs, but they capture the
// manager as a bare pointer, so it must outlive its queued jobs. A job then goes one of three
// ways: to a Do method, to an operation found by uid and kind, or to the game's resource. The last
// two pass through GetGameResource, which creates a missing entry, so a command for an unknown uid
// adds that game to the table.
constexpr uint32_t kRefreshGameListMs = 100;

}  // namespace

void AgentManagerImpl::RefreshGameList() {
    RunOrPost([this] { ScheduleGameList(kRefreshGameListMs); });
}

void AgentManagerImpl::InstallGame(const std::string& uid, bool stopAll) {
    RunOrPost([this, uid, stopAll] { DoInstallGame(uid, stopAll); });
}

void AgentManagerImpl::CancelInstall(const std::string& uid) {
    RunOrPost([this, uid] { CancelOperation(uid, kOpInstall); });
}

void AgentManagerImpl::StopInstall(const std::string& uid) {
    RunOrPost([this, uid] { StopOperation(uid, kOpInstall); });
}

// A launch without arguments is the general launch with an empty list, so both take the same path.
void AgentManagerImpl::LaunchGame(const std::string& uid) {
    LaunchGameWithArguments(uid, {});
}

void AgentManagerImpl::LaunchGameWithArguments(const std::string& uid,
                                               const std::vector<std::string>& arguments) {
    RunOrPost([this, uid, arguments] { DoLaunchGame(uid, arguments); });
}

void AgentManagerImpl::SetBackgroundDownload(const std::string& uid, bool enabled) {
    RunOrPost([this, uid, enabled] { DoSetBackgroundDownload(uid, enabled); });
}

void AgentManagerImpl::CancelBackfill(const std::string& uid) {
    RunOrPost([this, uid] { CancelOperation(uid, kOpBackfill); });
}

void AgentManagerImpl::StopBackfill(const std::string& uid) {
    RunOrPost([this, uid] { StopOperation(uid, kOpBackfill); });
}

// Asks the version operation to run again; the job does not wait for an answer.
void AgentManagerImpl::CheckVersion(const std::string& uid) {
    RunOrPost([this, uid] { GetOperation(uid, kOpVersion)->Rerun(); });
}

// Two operations take part, in this order within one job: the uninstall is restarted if an earlier
// one is done, then the deletion of the install resource is scheduled.
void AgentManagerImpl::UninstallGame(const std::string& uid) {
    RunOrPost([this, uid] {
        GetOperation(uid, kOpUninstall)->RestartIfDone();
        GetOperation(uid, kOpDeleteInstallResource)->Schedule();
    });
}

void AgentManagerImpl::CreateShortcut(const std::string& uid, const std::string& title) {
    RunOrPost([this, uid, title] { DoCreateShortcut(uid, title); });
}

void AgentManagerImpl::StopOperations(const std::string& uid) {
    RunOrPost([this, uid] { GetGameResource(uid)->StopOperations(); });
}

// The whole ParsedData is captured although only m_object is passed on, so the object is still
// there when the job runs.
void AgentManagerImpl::SetGameOptions(const std::string& uid, const ParsedData& options) {
    RunOrPost([this, uid, options] { GetGameResource(uid)->SetGameOptions(options.m_object); });
}

// Copies the Scoped handle, not the info behind it: the job keeps the info alive and shares it
// with the caller.
void AgentManagerImpl::SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) {
    RunOrPost([this, uid, info] { GetGameResource(uid)->SetLocalRequestInfo(info); });
}

void AgentManagerImpl::SetRegisterInstructionsUrl(const std::string& uid, const std::string& url) {
    RunOrPost([this, uid, url] { SetOperationData(uid, kOpRegister, kRegisterInstructionsUrl, url); });
}

void AgentManagerImpl::SetRegisterData(const std::string& uid, const std::string& data) {
    RunOrPost([this, uid, data] { SetOperationData(uid, kOpRegister, kRegisterJsonData, data); });
}

void AgentManagerImpl::SetInstallBlobUrl(const std::string& uid, const std::string& url) {
    RunOrPost([this, uid, url] { SetOperationData(uid, kOpInstall, kInstallBlobUrl, url); });
}

void AgentManagerImpl::InstallGameFromBlob(const std::string& uid, const std::string& blobUrl) {
    RunOrPost([this, uid, blobUrl] { DoInstallGameFromBlob(uid, blobUrl); });
}

// Runs inside the job, not on the caller's side. The operation itself decides through the result
// of Cancel whether it needs another run, and only then is it scheduled.
void AgentManagerImpl::CancelOperation(const std::string& uid, AgentOpType type) {
    // The Scoped handle keeps the operation alive over both calls.
    Scoped<Operation> operation = GetOperation(uid, type);
    if (operation->Cancel())
        operation->Schedule();
}

// Works as CancelOperation does, with Stop as the question: false means that nothing is scheduled.
void AgentManagerImpl::StopOperation(const std::string& uid, AgentOpType type) {
    Scoped<Operation> operation = GetOperation(uid, type);
    if (operation->Stop())
        operation->Schedule();
}

// Uses the key under which Start adds the game list, so a refresh can bring forward an entry that
// otherwise comes round every 300000 ms.
void AgentManagerImpl::ScheduleGameList(uint32_t ms) {
    TriggerPolicyIfElapsed(GameListPolicyKey(), ms);
}

// Before Start there is no game-list entry: nothing is made due and
// nothing is woken.
void AgentManagerImpl::TriggerPolicyIfElapsed(const PolicyKey& key, uint32_t ms) {
    m_policyHandler->TriggerIfElapsed(key, ms);
}

}  // namespace Agent
