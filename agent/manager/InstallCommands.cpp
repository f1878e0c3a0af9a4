// The commands that steer a game's install operation, and the data handed
// to the install and register operations. A uid whose operation of the kind
// is of another class is left alone.
#include "agent/manager/AgentManagerImpl.h"
#include "agent/operations/InstallOperation.h"
#include "agent/resources/GameResource.h"

namespace Agent {

void AgentManagerImpl::DoInstallGame(const std::string& uid, bool stopAll) {
    if (stopAll)
        StopAllOperations();
    else
        StopConflictingOperations(kOpInstall);
    if (Scoped<InstallOperation> install = OperationOf<InstallOperation>(uid, kOpInstall))
        install->Start();
}

void AgentManagerImpl::DoInstallGameFromBlob(const std::string& uid, const std::string& blobUrl) {
    Scoped<InstallOperation> install = OperationOf<InstallOperation>(uid, kOpInstall);
    if (install && !blobUrl.empty())
        install->SetBlobUrl(kInstallBlobUrl, blobUrl);
    StopConflictingOperations(kOpInstall);
    if (install)
        install->Start();
}

void AgentManagerImpl::SetOperationData(const std::string& uid, AgentOpType type,
                                        InstructionsDataType dataType, const std::string& text) {
    if (type == kOpInstall) {
        if (Scoped<InstallOperation> install = OperationOf<InstallOperation>(uid, kOpInstall))
            install->SetBlobUrl(dataType, text);
    }
    // The register operation's class is not part of the client yet; its
    // kind is an ignored operation, which takes no data.
}

}  // namespace Agent
