// The libcurl loader: a synchronous load is one easy perform on the caller's
// thread; an asynchronous one goes to the download thread. Also the choice
// of loader and the URL parse check.
#include <atomic>

#include "streaming/url/curl/CurlTransfer.h"
#include "streaming/url/curl/DownloadThread.h"

namespace Korvanta::URL {

namespace {

// Runs requests through libcurl and keeps the process-wide pointer to the loader in use. A
// synchronous load prepares a transfer, performs it on the calling thread and sorts its end into a
// failure, a refused body or a full result. An asynchronous load ties the delegate to the transfer
// and submits both. ScopedUrlLoader swaps the shared pointer, so nested scopes must end in reverse
// order.
class CurlLoader : public UrlLoader {
public:
    void LoadSynchronously(const UrlRequest& request, SyncOutcome* outcome) override {
        CurlTransfer transfer(request);
        transfer.synchronous = true;
        if (!transfer.Prepare()) {
            outcome->error = {UrlErrorDomain::Other, 0};
            return;
        }
        CURLcode code = curl_easy_perform(transfer.easy);
        // The transfer's own flags are tested before the curl code, so a body over a bound is not
        // reported as a network failure.
        if (transfer.overCap) {
            outcome->error = {UrlErrorDomain::Other, 0};
            return;
        }
        if (transfer.overLimit) {
            transfer.TakeStatus();
            // Set although no body is handed over, so that DownloadURL still looks at the
            // response: a 404 ends as NotFound, a 200 as Aborted.
            outcome->hasBody = true;
            outcome->bodyRefused = true;
            outcome->response = std::move(transfer.response);
            return;
        }
        if (code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
            outcome->error = UrlErrorOfCurl(code, osErrno);
            return;
        }
        transfer.TakeStatus();
        outcome->hasBody = true;
        outcome->body = std::move(transfer.body);
        outcome->response = std::move(transfer.response);
    }

    bool LoadAsynchronously(const UrlRequest& request,
                            std::unique_ptr<ConnectionDelegate> delegate) override {
        auto transfer = std::make_unique<CurlTransfer>(request);
        transfer->delegate = std::move(delegate);
        return DownloadThread::Submit(std::move(transfer));
    }
};

CurlLoader g_curlLoader;
std::atomic<UrlLoader*> g_loader{&g_curlLoader};

}  // namespace

UrlLoader& CurrentLoader() {
    return *g_loader.load(std::memory_order_acquire);
}

// Null selects the libcurl loader, so g_loader is never null and CurrentLoader can dereference it
// unchecked.
ScopedUrlLoader::ScopedUrlLoader(UrlLoader* loader)
    : m_previous(g_loader.exchange(loader != nullptr ? loader : &g_curlLoader)) {}

ScopedUrlLoader::~ScopedUrlLoader() {
    g_loader.store(m_previous, std::memory_order_release);
}

bool IsLoadableUrl(const std::string& url) {
    EnsureCurlInitialized();
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return false;
    }
    // With no flags libcurl guesses no scheme, so "host/file" is refused.
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    return ok;
}

}  // namespace Korvanta::URL
