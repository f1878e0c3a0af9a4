// The streaming library's test hooks: process-wide settings put back as at
// start-up. No product code calls them.
#pragma once

namespace Korvanta::Streaming::Transport {

// Puts the transport settings' initial values back: the timeout, the
// synchronous flag and an empty cookie.
void ResetTransportSettingsForTesting();

}  // namespace Korvanta::Streaming::Transport
