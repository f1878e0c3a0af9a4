// One asynchronous request as the download thread reports it: the response,
// each body chunk, the end of loading or a failure, turned into the
// callback's events and exactly one OnFinished.
#pragma once

#include <cstdint>

#include "streaming/Streaming.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::URL {

class ConnectionDelegate {
public:
    explicit ConnectionDelegate(DownloadCallback* callback) : m_callback(callback) {}

    // False: the request is to be cancelled; it has ended (OnFinished ran).
    bool DidReceiveResponse(const UrlResponse& response);
    // False: the request is to be cancelled, then DidCancel called.
    bool DidReceiveData(const uint8_t* data, int32_t length);
    // The request was cancelled after DidReceiveData answered false.
    void DidCancel();
    void DidFinishLoading();
    void DidFail(const UrlError& error);
    // The connection could not be made at all.
    void DidFailToConnect();

    bool ReceivedData() const { return m_receivedData; }

    // The result of an asynchronous failure.
    static DownloadResult ResultOfError(const UrlError& error);

private:
    DownloadCallback* m_callback;  // not owned
    bool m_receivedData = false;
    DownloadResult m_pending = DownloadResult::Aborted;
};

}  // namespace Korvanta::URL
