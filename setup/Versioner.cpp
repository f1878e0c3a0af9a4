// The Versioner: three version records posted to the patch service; the
// setup product's answer gives the download location (value 0) and the
// latest build (value 3), the Agent's cdn record the CDN value.
#include "setup/Versioner.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "setup/BootstrapperException.h"
#include "setup/GameInstall.h"
#include "setup/PlatformWords.h"

namespace Bootstrapper {
namespace {

// The log of the one Versioner that runs, for the query's log callback.
std::atomic<SetupLog*> g_versionerLog{nullptr};

// Publishes the log for the length of one scope and withdraws it even when an exception leaves
// that scope. The destructor stores null, not the previous log, so registrations must not overlap.
struct LogRegistration {
    explicit LogRegistration(SetupLog* log) { g_versionerLog.store(log); }
    ~LogRegistration() { g_versionerLog.store(nullptr); }
};

// Used both to send the Agent's record and to find its answer, so the two have to stay the same.
const Version::FourCharCode kCdnCode('c', 'd', 'n', '\0');

}  // namespace

Versioner::Versioner(std::string patchUrl)
    : Versioner(std::move(patchUrl), Version::ComponentManager::GetInstance(0), {}) {}

Versioner::Versioner(std::string patchUrl, Version::ComponentManager* manager, Version::PostOptions options)
    : m_patchUrl(std::move(patchUrl)),
      m_query(manager, GameInstall::GetProductCode().c_str()),
      m_options(std::move(options)) {}

bool Versioner::IsConnectionErrorState(int32_t state) {
    return state == 1 || state == 2 || state == 7 || state == 8;
}

// States in neither group, such as 4, 5 or 9, raise no exception; getLatestVersion then goes on to
// look for values.
bool Versioner::IsServerErrorState(int32_t state) {
    return state == 3 || state == 6 || state == 10;
}

// Does nothing while no log is registered.
void Versioner::logLine(const char* text) {
    if (SetupLog* log = g_versionerLog.load()) {
        log->writeLine(text);
    }
}

// On false, out keeps its value. A null list fails silently, while an index past the end, such as
// 3 in a list of three, is logged; the exception is caught here and does not reach the caller.
bool Versioner::safeAt(std::string* out, const std::list<std::string>* values, uint32_t index) {
    if (values == nullptr) {
        return false;
    }
    try {
        if (index >= values->size()) {
            throw std::out_of_range("list index out of range");
        }
        *out = *std::next(values->begin(), index);
        return true;
    } catch (const std::out_of_range& error) {
        if (SetupLog* log = g_versionerLog.load()) {
            log->printf("Versioner caught string out of range exception using index: %u - %s", index,
                        error.what());
        }
        return false;
    }
}

// The query's lines reach the log through the registration made in getLatestVersion, not through
// the parameter, so a direct call without a registration logs nothing.
bool Versioner::sendRequest(SetupLog* /*log*/) {
    const std::vector<Version::ComponentRecord> records{
        Version::ComponentRecord("Tvrk", GetPlatformName(), "", "1"),
        Version::ComponentRecord("Agnt", kCdnCode, "", "1"),
        Version::ComponentRecord(GameInstall::GetProductCode(), GetPlatformName(), "", "1"),
    };
    return m_query.Run(
        records, m_patchUrl.c_str(), [](const char* line) { logLine(line); }, m_options);
}

void Versioner::getLatestVersion(std::string* url, int32_t* latestVersion, SetupLog* log) {
    LogRegistration registration(log);
    // The returned bool is not used; the query's last state decides below which exception is
    // thrown, before either output is touched.
    sendRequest(log);
    if (isConnectionError()) {
        throw BadConnectionException();
    }
    if (isServerError()) {
        throw ServerErrorException();
    }
    const std::list<std::string>* values =
        m_query.Find(GameInstall::GetProductCode(), GetPlatformName(), "1");
    // Each value is taken on its own: an answer with only two values sets the URL and leaves
    // latestVersion as it was.
    if (values != nullptr) {
        safeAt(url, values, 0);
        std::string build;
        if (safeAt(&build, values, 3)) {
            *latestVersion = std::atoi(build.c_str());
        }
    }
    std::string cdn;
    // Without a cdn record, m_cdn keeps its earlier value and the call still succeeds.
    if (safeAt(&cdn, m_query.Find("Agnt", kCdnCode, "1"), 0)) {
        m_cdn = cdn;
    }
}

}  // namespace Bootstrapper
