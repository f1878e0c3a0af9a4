// The single download thread of the process: it owns one curl multi handle,
// takes new transfers from a locked queue (woken by curl_multi_wakeup) and
// reports every event of its transfers. Made on first use, never stopped.
#pragma once

#include <memory>

#include "streaming/url/curl/CurlTransfer.h"

namespace Korvanta::URL::DownloadThread {

// Queues the transfer; false (the transfer destroyed, no event) when the
// thread or its multi handle could not be made.
bool Submit(std::unique_ptr<CurlTransfer> transfer);

}  // namespace Korvanta::URL::DownloadThread
