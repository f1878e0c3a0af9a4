// What the setup log and the statistics read of the run's settings: the
// program's own build, its bundle path, the game key and the locale. The
// run's settings implement it; tests give fixed values.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

class SetupLogSettings {
public:
    virtual ~SetupLogSettings() = default;
    virtual int32_t getOwnBuildNumber() = 0;
    virtual std::string getBundlePath() = 0;
    virtual std::string getGameKey() = 0;
    virtual std::string getLocale() = 0;
};

}  // namespace Bootstrapper
