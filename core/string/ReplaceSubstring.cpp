// Left-to-right bounded replacement of a search text.
#include "core/string/ReplaceSubstring.h"

#include <cstring>

#include "core/string/Copy.h"
#include "core/string/Find.h"

namespace Korvanta::String {

namespace {

using Finder = const char* (*)(const char*, const char*, int64_t);

Finder PickFinder(bool caseSensitive, bool wholeWord) {
    if (caseSensitive) {
        return wholeWord ? FindWord : FindSubstring;
    }
    return wholeWord ? FindWordNoCase : FindSubstringNoCase;
}

}  // namespace

const char* ReplaceSubstring(const char* source, char* destination, size_t size, const char* search,
                             const char* replacement, bool caseSensitive, bool wholeWord) {
    if (!source || !destination || size == 0) {
        return source;
    }
    search = search ? search : "";
    replacement = replacement ? replacement : "";
    const size_t searchLength = std::strlen(search);
    if (searchLength == 0) {
        // Every position would match; there is nothing sensible to replace.
        Copy(destination, source, size);
        return source;
    }
    const size_t replacementLength = std::strlen(replacement);
    const Finder find = PickFinder(caseSensitive, wholeWord);

    const char* from = source;
    char* out = destination;
    size_t room = size;  // bytes left in the destination, terminator included
    bool replaced = false;
    for (;;) {
        const char* hit = find(from, search, kNoLimit);
        if (!hit) {
            Copy(out, from, room);
            return replaced ? destination : source;
        }
        replaced = true;
        const size_t distance = static_cast<size_t>(hit - from);
        if (distance + replacementLength < room) {
            std::memcpy(out, from, distance);
            std::memcpy(out + distance, replacement, replacementLength);
            out += distance + replacementLength;
            room -= distance + replacementLength;
            from = hit + searchLength;
            continue;
        }
        // The last stretch: as much of the text before it and the replacement
        // as fits, then stop.
        size_t take = distance < room - 1 ? distance : room - 1;
        std::memcpy(out, from, take);
        out += take;
        room -= take;
        take = replacementLength < room - 1 ? replacementLength : room - 1;
        std::memcpy(out, replacement, take);
        out[take] = 0;
        return destination;
    }
}

}  // namespace Korvanta::String
