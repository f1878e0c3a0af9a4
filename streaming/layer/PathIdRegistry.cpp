// The registry's two maps: raw path texts as callers pass them, and the
// canonical forms they resolve to, both under one mutex.
#include "streaming/layer/PathIdRegistry.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/file/File.h"

namespace Korvanta::Streaming {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, uint32_t> raw;
    std::map<std::string, uint32_t> canonical;
    uint32_t last = 0;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static user
    return *registry;
}

}  // namespace

uint32_t PathIdRegistry::GetId(const char* path) {
    // A path cut to the buffer would share its id with another one.
    if (path == nullptr || std::strlen(path) >= File::kFullPathSize) {
        return 0;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    // Only absolute texts are cached raw: a relative one names another file
    // once the working folder changes.
    const bool cacheRaw = path[0] == '/';
    if (cacheRaw) {
        auto found = registry.raw.find(path);
        if (found != registry.raw.end() && found->second != 0) {
            return found->second;
        }
    }
    char buffer[File::kFullPathSize];
    std::memcpy(buffer, path, std::strlen(path) + 1);
    for (char* c = buffer; *c; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    if (!File::GetAbsolutePath(buffer, buffer, sizeof buffer, true)) {
        return 0;
    }
    size_t length = std::strlen(buffer);
    if (length > 1 && buffer[length - 1] == '/') {
        buffer[--length] = '\0';
    }
    for (char* c = buffer; *c; ++c) {
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    uint32_t& canonicalId = registry.canonical[buffer];
    if (canonicalId == 0) {
        canonicalId = ++registry.last;
    }
    if (cacheRaw) {
        registry.raw[path] = canonicalId;
    }
    return canonicalId;
}

void ClearPathIdRegistry() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    registry.raw.clear();
    registry.canonical.clear();
}

}  // namespace Korvanta::Streaming
