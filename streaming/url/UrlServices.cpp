// The URL cache (nothing is cached by the loader, so installing it only
// flips a flag) and opening a URL with the desktop's opener.
#include <atomic>

#include "platform/OpenInBrowser.h"
#include "streaming/url/DownloadURL.h"

namespace Korvanta::URL {

namespace {
std::atomic<bool> g_cacheInstalled{false};
}

void InstallURLCache() {
    g_cacheInstalled.store(true, std::memory_order_release);
}

bool IsURLCacheInstalled() {
    return g_cacheInstalled.load(std::memory_order_acquire);
}

bool OpenURLInBrowser(const char* url) {
    return Platform::OpenInBrowser(url);
}

}  // namespace Korvanta::URL
