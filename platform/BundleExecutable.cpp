// Built with fixed buffers only: fatal-error paths ask for it.
#include "platform/BundleExecutable.h"

#include <cstring>

namespace Korvanta::Platform {

bool BundleExecutablePath(const char* bundlePath, char* buffer, size_t size) {
    if (bundlePath == nullptr || buffer == nullptr || size == 0) {
        return false;
    }
    // From here on, a refusal leaves an empty string in the buffer instead of its old content.
    buffer[0] = '\0';
    size_t length = std::strlen(bundlePath);
    // Trailing slashes would make the name empty; a lone "/" is kept and then fails the suffix
    // check.
    while (length > 1 && bundlePath[length - 1] == '/') {
        --length;
    }
    size_t nameStart = length;
    while (nameStart > 0 && bundlePath[nameStart - 1] != '/') {
        --nameStart;
    }
    const size_t nameLength = length - nameStart;
    constexpr size_t kSuffix = sizeof(".app") - 1;
    if (nameLength <= kSuffix || std::memcmp(bundlePath + length - kSuffix, ".app", kSuffix) != 0) {
        return false;
    }
    constexpr char kMiddle[] = "/Contents/MacOS/";
    const size_t stem = nameLength - kSuffix;
    const size_t total = length + (sizeof(kMiddle) - 1) + stem;
    // The extra byte is the terminator. "/a/Foo.app" gives 10 + 16 + 3 = 29 characters, so the
    // buffer needs at least 30 bytes.
    if (total + 1 > size) {
        return false;
    }
    std::memcpy(buffer, bundlePath, length);
    std::memcpy(buffer + length, kMiddle, sizeof(kMiddle) - 1);
    std::memcpy(buffer + length + sizeof(kMiddle) - 1, bundlePath + nameStart, stem);
    buffer[total] = '\0';
    return true;
}

}  // namespace Korvanta::Platform
