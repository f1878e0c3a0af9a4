// The streaming library's test hooks: process-wide settings put back as at
// start-up, and the URL loader seam a test replaces to answer requests
// itself (ScopedUrlLoader, with the loader and delegate interfaces). No
// product code uses them.
#pragma once

#include "streaming/url/ConnectionDelegate.h"
#include "streaming/url/UrlLoader.h"

namespace Korvanta::Streaming::Transport {

// Puts the transport settings' initial values back: the timeout, the
// synchronous flag and an empty cookie.
void ResetTransportSettingsForTesting();

}  // namespace Korvanta::Streaming::Transport
