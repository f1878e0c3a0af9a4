// The POST of the version report: up to ten attempts with a short pause
// between them that a cancel ends, the answer parsed after the first
// success, and the four log lines.
#include <algorithm>
#include <memory>

#include "core/string/Printf.h"
#include "core/time/Time.h"
#include "streaming/Streaming.h"
#include "versioning/model/ComponentManager.h"
#include "versioning/report/HttpPostCallback.h"
#include "versioning/report/PatchServiceResponseParser.h"
#include "versioning/report/VersionReport.h"

namespace Version {
namespace {

constexpr int kRetries = 9;
constexpr uint32_t kResponseCapacity = 4096;

}  // namespace

bool ComponentManager::PostToPatchService(const char* url, const std::vector<ComponentRecord>& records,
                                          std::map<ComponentRecord, std::string>* answer,
                                          const PatchServiceLog& log, const PostOptions& options) {
    const std::string report = BuildVersionReport(GetProgramCode(), records);
    auto callback = std::make_unique<HttpPostCallback>(report, kResponseCapacity);
    int remaining = kRetries;
    bool succeeded = false;
    while (true) {
        const bool ran = Korvanta::URL::DownloadURL(url, callback.get());
        SetLastPostStatus(int32_t(callback->Result()));
        if (ran && callback->Result() == Korvanta::URL::DownloadResult::Success) {
            if (!callback->Response().empty()) {
                PatchServiceResponseParser parser(records);
                if (parser.Parse(callback->Response())) {
                    parser.CopyResults(answer);
                }
            }
            succeeded = true;
            break;
        }
        callback->ResetResponse();
        if (--remaining < 0 || (options.m_cancelled && options.m_cancelled())) {
            break;
        }
        // A short pause, so that a service that is down is not hammered; a
        // cancel during it ends the POST.
        if (options.m_pauseMs != 0) {
            options.m_sleep ? options.m_sleep(options.m_pauseMs)
                            : (void)Korvanta::Time::Sleep(options.m_pauseMs);
        }
        if (options.m_cancelled && options.m_cancelled()) {
            break;
        }
    }
    const int attempts = 10 - std::max(remaining, 0);
    char line[1024];
    Korvanta::String::SPrintf1024(line, "Post to Patch Service %s (%d attempts).",
                                  succeeded ? "succeeded" : "failed", attempts);
    log(line);
    Korvanta::String::SPrintf1024(line, "URL: %s -- Status: %d", url, int32_t(callback->Result()));
    log(line);
    Korvanta::String::SPrintf1024(line, "Post Data: %s", report.c_str());
    log(line);
    if (!callback->Response().empty()) {
        Korvanta::String::SPrintf1024(line, "Response: %s", callback->Response().c_str());
        log(line);
    }
    return succeeded;
}

}  // namespace Version
