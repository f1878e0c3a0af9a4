// The directories an enumerator derives from file names: each reported
// once, the shallowest not yet reported first.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

namespace Korvanta::Vessa {

struct FNV1aStringHash {
    size_t operator()(const std::string& text) const;
};
using SeenDirectories = std::unordered_set<std::string, FNV1aStringHash>;

// The next directory of the name to report, already put into the seen set:
// walking up from the name's deepest directory to the first one already
// seen, the last one passed. Nothing when the deepest is seen already or
// the walk runs out of directories before it meets a seen one.
std::optional<std::string> NextDirectory(const char* name, SeenDirectories* seen);

}  // namespace Korvanta::Vessa
