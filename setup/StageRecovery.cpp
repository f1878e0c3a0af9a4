// The recovery step of a failed stage: a nearly full volume ends the run;
// otherwise the failed stage's rule retries a permission repair, extracts or
// verifies again, asks the patch service, or lets the error end the run.
#include "core/file/File.h"
#include "setup/StageContext.h"

namespace Bootstrapper {
namespace {

// Turns a failed stage into the next stage to run, or into an exception that leaves
// runStageMachine, since dispatchStage calls the recovery outside its try block. Flags on the
// context record which steps were already tried, so a repeated failure moves on to a further rule
// instead of looping. Failures of later stages pass through the extract rules, which end in
// fallBackToUpdateBootstrapper; that one raises the error once the patch service was asked. The
// failure object may be swapped on the way, so the raised error can differ from the caught one.
constexpr uint64_t kLeastFreeSpace = 100000000;

}  // namespace

void StageContext::recoverFromError(Failure& failure) {
    const std::string serviceFolder = launchManager ? launchManager->getServiceFolder() : std::string();
    // Tested before the stage rules, because extracting or downloading again needs room. Exactly
    // 100000000 still passes, 99999999 throws.
    if (Korvanta::File::GetFreeSpace(serviceFolder.c_str()) < kLeastFreeSpace) {
        throw InsufficientDiskException();
    }
    switch (stage) {
        case UPDATE_BOOTSTRAPPER:
        case EXTRACT_AGENT:
        case EXTRACT_CLIENT:
            fallBackToUpdateBootstrapper(failure);
            return;
        case START_AGENT:
            recoverStartAgent(failure);
            return;
        case UPDATE_AGENT:
            recoverUpdateAgent(failure);
            return;
        case CHECK_CLIENT:
            fallBackToExtractAgent(failure);
            return;
        case INSTALL_CLIENT:
            fallBackToExtractClient(failure, std::string());
            return;
        case UPDATE_CLIENT:
            recoverUpdateClient(failure);
            return;
        case LAUNCH_CLIENT:
            recoverLaunchClient(failure);
            return;
        default:
            failure->raise();
    }
}

// True means the failure is dealt with: either the stage is unchanged and the loop runs it again,
// or it became TRIGGER_RESTART. It is true even when the repair failed and elevation is
// impossible, which grants one more try. False means the single repair was already spent, here or
// in CheckPermissions, and the caller must take its next step.
bool StageContext::retryPermissionRepair(const std::string& path, bool recursive) {
    if (permissionRepairDone) {
        return false;
    }
    if (!platform.repairPermissions(path, recursive, log()) && canElevate()) {
        restartKind = RestartElevated;
        transition(TRIGGER_RESTART);
    }
    permissionRepairDone = true;
    return true;
}

void StageContext::fallBackToUpdateBootstrapper(Failure& failure) {
    if (retryPermissionRepair(launchManager->getServiceFolder(), true)) {
        return;
    }
    // UpdateBootstrapper sets this before it queries, so a failed query or download raises here
    // instead of being repeated.
    if (patchServiceAsked) {
        failure->raise();
    }
    updateCheckAllowed = true;
    transition(UPDATE_BOOTSTRAPPER);
}

void StageContext::fallBackToExtractAgent(Failure& failure) {
    if (agentVerified) {
        fallBackToUpdateBootstrapper(failure);
        return;
    }
    verifyAgent = true;
    transition(EXTRACT_AGENT);
}

void StageContext::fallBackToExtractClient(Failure& failure, const std::string& /*path*/) {
    if (clientRunning) {
        throw ClientConflictException();
    }
    if (!clientVerified) {
        verifyClient = true;
        transition(EXTRACT_CLIENT);
    } else if (awaitAgentUpdate) {
        // With the flag set, recoverUpdateAgent skips its first branch, so the failure is mapped
        // and the Agent rule follows.
        if (updateAgentFailedOnce) {
            recoverUpdateAgent(failure);
        } else {
            fallBackToUpdateBootstrapper(failure);
        }
    } else {
        awaitAgentUpdate = true;
        transition(UPDATE_AGENT);
        if (resetAgentUpdateState) {
            resetAgentUpdateState();
        }
    }
}

void StageContext::fallBackToExtractAgentAt(Failure& failure) {
    fallBackToExtractAgent(failure);
}

void StageContext::fallBackToExtractClientAt(Failure& failure) {
    fallBackToExtractClient(failure, launchManager->getClientAppPath());
}

void StageContext::recoverStartAgent(Failure& failure) {
    if (!retryPermissionRepair(launchManager->getAgentFolder(), true)) {
        fallBackToExtractAgent(failure);
    }
}

void StageContext::recoverUpdateAgent(Failure& failure) {
    if (!updateAgentFailedOnce) {
        updateAgentFailedOnce = true;
        transition(CHECK_CLIENT);
        return;
    }
    // Mapped before the fallback, which may raise the failure as it then stands.
    mapAgentError(failure);
    fallBackToExtractAgent(failure);
}

void StageContext::recoverUpdateClient(Failure& failure) {
    if (!updateClientFailedOnce) {
        updateClientFailedOnce = true;
        transition(LAUNCH_CLIENT);
        return;
    }
    mapAgentError(failure);
    fallBackToExtractClient(failure, std::string());
}

void StageContext::recoverLaunchClient(Failure& failure) {
    if (!updateClientViaAgent) {
        updateClientViaAgent = true;
        transition(UPDATE_CLIENT);
    } else if (updateClientFailedOnce) {
        recoverUpdateClient(failure);
    } else {
        fallBackToExtractClient(failure, launchManager->getClientAppPath());
    }
}

void StageContext::mapAgentError(Failure& failure) {
    if (!mapAgentUpdateImpediment(failure)) {
        mapAgentUpdateFailure(failure);
    }
}

bool StageContext::mapAgentUpdateImpediment(Failure& failure) {
    const auto* impeded = dynamic_cast<const UpdateImpededException*>(failure.get());
    if (!impeded) {
        return false;
    }
    if (impeded->value() == 803) {
        throw DownloadFailedException();
    }
    if (impeded->value() == 801) {
        throw InsufficientDiskException();
    }
    // Other impediments keep their own exception, and true stops mapAgentError from trying the
    // second mapping.
    return true;
}

void StageContext::mapAgentUpdateFailure(Failure& failure) {
    const auto* updateFailure = dynamic_cast<const UpdateFailureException*>(failure.get());
    if (!updateFailure) {
        return;
    }
    // Copied out first, because assigning to failure destroys the object updateFailure points to.
    // The narrow tests must precede the wide range: 2112 gives WriteFileException, 2250
    // DownloadFailedException, 2113 and 2300 IOFailedException, 2701 the plain exception.
    const int32_t value = updateFailure->value();
    if (value == 2111 || value == 2121) {
        failure = std::make_unique<OpenFileException>();
    } else if (value == 2112 || value == 2122) {
        failure = std::make_unique<WriteFileException>();
    } else if (value >= 2200 && value <= 2299) {
        failure = std::make_unique<DownloadFailedException>();
    } else if (value >= 2100 && value <= 2700) {
        failure = std::make_unique<IOFailedException>("");
    } else {
        failure = std::make_unique<BootstrapperException>();
    }
}

}  // namespace Bootstrapper
