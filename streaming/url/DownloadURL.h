// The small URL services beside the entry of every HTTP request
// (Korvanta::URL::DownloadURL, streaming/Streaming.h).
#pragma once

#include "streaming/Streaming.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::URL {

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
