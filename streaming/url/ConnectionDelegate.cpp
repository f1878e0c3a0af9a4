// The events of an asynchronous request, in the order the callback sees
// them, and the mapping of the loader's failures onto the results.
#include "streaming/url/ConnectionDelegate.h"

#include "streaming/url/DownloadURL.h"

namespace Korvanta::URL {

// Passes the events of one asynchronous transfer to its callback and decides which result ends it.
// A refused response has already finished inside HandleResponse, so a false answer here must not
// be followed by DidCancel. A refused chunk only stores its reason in m_pending, and the false
// answer obliges the loader to call DidCancel, which delivers that reason. The other endings call
// OnFinished directly.
bool ConnectionDelegate::DidReceiveResponse(const UrlResponse& response) {
    return HandleResponse(response, m_callback);
}

bool ConnectionDelegate::DidReceiveData(const uint8_t* data, int32_t length) {
    m_receivedData = true;
    bool accepted = m_callback->OnData(data, length);
    // Asked even when OnData refused the chunk, and it wins: the request then ends as Stopped, not
    // Aborted.
    if (m_callback->ShouldStop()) {
        m_pending = DownloadResult::Stopped;
        return false;
    }
    if (!accepted) {
        m_pending = DownloadResult::Aborted;
        return false;
    }
    return true;
}

void ConnectionDelegate::DidCancel() {
    m_callback->OnFinished(m_pending);
}

void ConnectionDelegate::DidFinishLoading() {
    m_callback->OnFinished(DownloadResult::Success);
}

void ConnectionDelegate::DidFail(const UrlError& error) {
    m_callback->OnFinished(ResultOfError(error));
}

void ConnectionDelegate::DidFailToConnect() {
    m_callback->OnFinished(DownloadResult::Failed);
}

DownloadResult ConnectionDelegate::ResultOfError(const UrlError& error) {
    // Codes count only within the Url domain, so {Other, 0} gives Failed.
    if (error.domain != UrlErrorDomain::Url) {
        return DownloadResult::Failed;
    }
    switch (error.code) {
        case UrlErrorCode::kNoPermissionsToReadFile:
            return DownloadResult::Forbidden;
        case UrlErrorCode::kNotConnectedToInternet:
        case UrlErrorCode::kNetworkConnectionLost:
            return DownloadResult::ConnectionFailed;
        case UrlErrorCode::kCannotFindHost:
            return DownloadResult::HostNotFound;
        case UrlErrorCode::kTimedOut:
            return DownloadResult::TimedOut;
        default:
            return DownloadResult::Failed;
    }
}

}  // namespace Korvanta::URL
