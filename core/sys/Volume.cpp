// The working directory's volume size: look the path up, and while it is
// missing cut off its last component and try again.
#include "core/sys/Volume.h"

#include <string>

#include "platform/MachineFacts.h"

namespace Korvanta::Sys {

uint64_t GetVolumeTotalBytes() {
    std::string path;
    if (!Platform::WorkingDirectory(&path)) {
        return 0;
    }
    for (;;) {
        uint64_t bytes = 0;
        switch (Platform::VolumeTotalBytes(path.c_str(), &bytes)) {
            case Platform::PathLookup::kFound:
                return bytes;
            case Platform::PathLookup::kFailed:
                return 0;
            case Platform::PathLookup::kNotFound:
                break;
        }
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/") {
            return 0;
        }
        // Cutting "/name" leaves the root, not an empty path.
        path.resize(slash == 0 ? 1 : slash);
    }
}

}  // namespace Korvanta::Sys
