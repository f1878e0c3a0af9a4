// PathIdRegistry: small process-wide numbers for canonical paths (absolute,
// lower-case, '/'-separated), by which the manifest and the streaming layer
// recognise streamed files. Ids are never reused within a process.
#pragma once

#include <cstdint>

namespace Korvanta::Streaming {

class PathIdRegistry {
public:
    // 0 when the path cannot be made absolute.
    static uint32_t GetId(const char* path);
};

// Forgets every path; the counter stays, so later ids are larger.
void ClearPathIdRegistry();

}  // namespace Korvanta::Streaming
