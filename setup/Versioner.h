// Versioner: the setup's question to the patch service whether a newer
// build of itself exists, with the failed exchange turned into the setup's
// connection and server exceptions.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "setup/SetupLog.h"
#include "versioning/Versioning.h"

namespace Bootstrapper {

class Versioner {
public:
    explicit Versioner(std::string patchUrl);
    // Tests pass their own component manager and the POST's pause.
    Versioner(std::string patchUrl, Version::ComponentManager* manager, Version::PostOptions options);

    // url: emptied by the caller; latestVersion keeps its value unless the
    // answer carries a build number. Throws BadConnectionException or
    // ServerErrorException when the exchange failed.
    void getLatestVersion(std::string* url, int32_t* latestVersion, SetupLog* log);
    bool sendRequest(SetupLog* log);

    bool isConnectionError() const { return IsConnectionErrorState(getResultState()); }
    bool isServerError() const { return IsServerErrorState(getResultState()); }
    bool isError() const { return isConnectionError() || isServerError(); }
    int32_t getResultState() const { return m_query.GetLastStatus(); }
    const std::string& cdn() const { return m_cdn; }

    // States 1 Failed, 2 TimedOut, 7 HostNotFound, 8 ConnectionFailed.
    static bool IsConnectionErrorState(int32_t state);
    // States 3 NotFound, 6 Forbidden, 10 BadRequest.
    static bool IsServerErrorState(int32_t state);
    static bool safeAt(std::string* out, const std::list<std::string>* values, uint32_t index);
    static void logLine(const char* text);

private:
    std::string m_patchUrl;
    Version::PatchServiceQuery m_query;
    Version::PostOptions m_options;
    std::string m_cdn;
};

}  // namespace Bootstrapper
