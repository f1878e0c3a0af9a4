// Korvanta::URL::DownloadURL: the one entry of every HTTP request of the
// system, synchronous on the caller's thread or asynchronous on the single
// download thread, and the small URL services beside it.
#pragma once

#include "streaming/url/DownloadCallback.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::URL {

// True when the request was started asynchronously, or when a synchronous
// one ended with Success. When it answers false before the request reached
// the loader (bad URL, bad range, no hand-over), no event comes at all.
bool DownloadURL(const char* url, DownloadCallback* callback);

// Reports a response to the callback; true for 2xx (the request goes on),
// false after OnFinished with the failure result.
bool HandleResponse(const UrlResponse& response, DownloadCallback* callback);

// Nothing is cached by the loader here; this only records that the cache
// has been installed, once.
void InstallURLCache();
bool IsURLCacheInstalled();

// Asks the desktop to open the URL; true when the opener was started.
bool OpenURLInBrowser(const char* url);

}  // namespace Korvanta::URL
