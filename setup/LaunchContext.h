// What the stage machine reads and asks of the run's launch manager and its
// settings: the options, the run mode, the folders, and the few changes the
// run makes to them. The launch manager implements it; tests fake it.
#pragma once

#include <cstdint>
#include <string>

#include "setup/SetupLog.h"

namespace Bootstrapper {

// Run modes, from the program's name.
enum RunMode : int32_t { kRunNormal = 0, kRunSetup = 1, kRunIgr = 2, kRunMigration = 3 };

class LaunchContext {
public:
    // Counted: the window side and the Bootstrap each hold one reference.
    virtual void retain() = 0;
    virtual void release() = 0;

    virtual SetupLog& log() = 0;
    virtual int32_t runMode() = 0;
    // "--debug", "--spawned" (or "--processpath"), "--elevated", "--forceupdate".
    virtual bool isDebug() = 0;
    virtual bool isSpawned() = 0;
    virtual bool isElevated() = 0;
    virtual bool isForceUpdate() = 0;
    // "--error" as a number, 0 when not given; "--mfilurl".
    virtual int32_t errorCode() = 0;
    virtual std::string mfilUrl() = 0;
    // IGR mode and no IGR folder given.
    virtual bool isIgrWithoutPath() = 0;
    // True when a migration run has nothing to migrate.
    virtual bool prepareMigration() = 0;

    virtual std::string getServiceFolder() = 0;
    virtual bool isServiceFolderGiven() = 0;
    // The folder of the parent program ("--processpath"), or of this one.
    virtual std::string getParentFolderPath() = 0;
    // Makes the folder the service folder and derives the others again.
    virtual void adoptServiceFolder(const std::string& folder) = 0;
    virtual std::string getAgentFolder() = 0;
    virtual std::string getClientAppPath() = 0;
    virtual std::string getLogFolder() = 0;
    // The first game's install folder becomes the game install path when it
    // is a folder.
    virtual void useFirstGameInstallPath() = 0;

protected:
    ~LaunchContext() = default;
};

}  // namespace Bootstrapper
