// ReadHttpRange: one byte range of a streamed file, downloaded from the
// manifest's servers (in its transported form when the file has one),
// checked, and copied into the caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "streaming/manifests/ManifestItems.h"
#include "streaming/servers/ServerList.h"

namespace Korvanta::Streaming::Transport {

struct HttpRequestState {
    const Manifests::TransportItem* transport = nullptr;
    std::string serverUrl;            // only for failure messages
    std::string path;                 // appended to each server's base URL
    int32_t retries = 10;             // attempts per part
    URL::ServerList* list = nullptr;  // the caller holds a reference
    // When given, the servers walked, in this order; else the list's own order.
    std::vector<std::string> servers;
    // When given, every byte read is also copied here (room for the length).
    void* mirror = nullptr;
};

// True when exactly length bytes were copied; otherwise one error is pushed.
bool ReadHttpRange(const HttpRequestState& request, void* buffer, int64_t fileSize, int64_t offset,
                   int32_t length);

// Whether a transfer that has brought received of expected bytes in
// elapsedNs should be left for another server: only once it has run well
// past what the best measured server (bytes a second; 0: none measured)
// would need for all of it, and when what is left would still take it
// clearly longer than starting again there.
bool ShouldLeaveSlowServer(int64_t received, int64_t expected, uint64_t elapsedNs, double bestBytesPerSecond);

// Delays between the attempts of a part: short at first, doubling to a cap.
struct RangeRetryDelays {
    uint32_t firstMs = 10;
    uint32_t maxMs = 160;
};
void SetRangeRetryDelays(RangeRetryDelays delays);
RangeRetryDelays GetRangeRetryDelays();

}  // namespace Korvanta::Streaming::Transport
