// Middle ellipsis for UTF-8 texts. Code points are stepped by the length of
// their lead byte, never past the terminator of a text that ends inside a
// sequence.
#include "core/string/TruncateMiddle.h"

#include <cstdint>
#include <cstring>

#include "core/string/Copy.h"
#include "core/string/Utf8.h"

namespace Korvanta::String {

namespace {

const char* StepCodePoint(const char* at) {
    int length = Utf8SequenceLength(static_cast<uint8_t>(*at));
    if (length == 0) {
        length = 1;  // a stray byte still counts as one code point
    }
    for (int i = 0; i < length && *at != 0; ++i) {
        ++at;
    }
    return at;
}

const char* SkipCodePoints(const char* at, size_t count) {
    for (size_t i = 0; i < count && *at != 0; ++i) {
        at = StepCodePoint(at);
    }
    return at;
}

size_t CountCodePoints(const char* at) {
    size_t count = 0;
    for (; *at != 0; at = StepCodePoint(at)) {
        ++count;
    }
    return count;
}

}  // namespace

char* TruncateMiddleUtf8(const char* source, char* destination, size_t size, size_t width) {
    if (!source || !destination || size == 0 || width < 3 || size < width) {
        return nullptr;
    }
    int64_t valid = 0;
    Utf8Validate(source, kUnbounded, &valid);
    if (static_cast<size_t>(valid) <= width) {
        Copy(destination, source, size);
        return destination;
    }
    const size_t head = (width - 3) / 2;
    const size_t tail = head + (width - 3) % 2;
    const size_t total = CountCodePoints(source);
    const char* headEnd = SkipCodePoints(source, head);
    const char* tailStart = SkipCodePoints(source, total - tail);
    const char* end = tailStart + std::strlen(tailStart);

    const size_t headBytes = static_cast<size_t>(headEnd - source);
    const size_t tailBytes = static_cast<size_t>(end - tailStart);
    if (headBytes + 3 + tailBytes + 1 > size) {
        return nullptr;
    }
    std::memcpy(destination, source, headBytes);
    std::memcpy(destination + headBytes, "...", 3);
    std::memcpy(destination + headBytes + 3, tailStart, tailBytes);
    destination[headBytes + 3 + tailBytes] = 0;
    return destination;
}

}  // namespace Korvanta::String
