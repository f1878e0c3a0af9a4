// DownloadURL: builds the request, then either hands it to the download
// thread or runs it here and delivers the whole body in one OnData.
#include "streaming/url/DownloadURL.h"

#include <memory>

#include "streaming/url/ConnectionDelegate.h"
#include "streaming/url/DownloadRequest.h"

namespace Korvanta::URL {

namespace {

bool FinishSynchronous(DownloadCallback* callback, DownloadResult result) {
    callback->OnFinished(result);
    callback->WaitForCompletion();
    return result == DownloadResult::Success;
}

}  // namespace

bool DownloadURL(const char* url, DownloadCallback* callback) {
    UrlRequest request;
    if (!BuildRequest(url, callback, &request)) {
        return false;
    }
    UrlLoader& loader = CurrentLoader();
    if (!callback->IsSynchronous()) {
        return loader.LoadAsynchronously(request, std::make_unique<ConnectionDelegate>(callback));
    }

    SyncOutcome outcome;
    loader.LoadSynchronously(request, &outcome);
    if (!outcome.hasBody) {
        return FinishSynchronous(callback, outcome.error.domain == UrlErrorDomain::Url
                                               ? DownloadResult::ConnectionFailed
                                               : DownloadResult::Failed);
    }
    if (!HandleResponse(outcome.response, callback)) {
        callback->WaitForCompletion();
        return false;
    }
    if (outcome.bodyRefused) {
        return FinishSynchronous(callback, DownloadResult::Aborted);
    }
    // The loader caps bodies far below 2 GiB, so the length fits.
    bool accepted = callback->OnData(reinterpret_cast<const uint8_t*>(outcome.body.data()),
                                     static_cast<int32_t>(outcome.body.size()));
    return FinishSynchronous(callback, accepted ? DownloadResult::Success : DownloadResult::Aborted);
}

}  // namespace Korvanta::URL
