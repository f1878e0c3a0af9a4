// JoinPaths over the core's path join and a 1025-byte buffer.
#include "core/path/JoinPaths.h"

#include "core/path/Path.h"

std::string JoinPaths(const std::string& base, const std::string& tail) {
    char joined[1025];
    Korvanta::Path::Join(joined, sizeof joined, base.c_str(), tail.c_str());
    return joined;
}
