// Walking a name's directories upwards. The walk ends at a directory seen
// before, so a name nested any depth below the prefix yields each of its
// directories once, outermost first, and then nothing.
#include "archive/enumerate/DirectoryStep.h"

#include <cstring>

#include "core/hash/FNV.h"

namespace Korvanta::Vessa {

size_t FNV1aStringHash::operator()(const std::string& text) const {
    return Hash::FNV1a32(text.data(), text.size());
}

std::optional<std::string> NextDirectory(const char* name, SeenDirectories* seen) {
    const char* last = name != nullptr ? std::strrchr(name, '\\') : nullptr;
    if (last == nullptr) {
        return std::nullopt;
    }
    std::string directory(name, size_t(last - name));
    std::optional<std::string> found;
    for (;;) {
        if (seen->count(directory) != 0) {
            break;
        }
        const size_t parent = directory.rfind('\\');
        if (parent == std::string::npos) {
            // Up to the top without meeting a reported directory.
            return std::nullopt;
        }
        found = directory;
        directory.resize(parent);
    }
    if (found) {
        seen->insert(*found);
    }
    return found;
}

}  // namespace Korvanta::Vessa
