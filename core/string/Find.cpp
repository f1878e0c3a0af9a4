// Character, set, substring and whole-word searches within a limit.
#include "core/string/Find.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace Korvanta::String {

namespace {

// Scans texts byte by byte for characters, sets and patterns, answering a pointer into the
// caller's text or null. The public character and pattern searches are thin front ends: they pass
// flags for letter case, direction and word matching to FindCharWith, FindPattern or
// FindLastPattern, so a change in one of those three reaches several searches. FindAnyOf and
// SkipAnyOf carry their own loops, which differ in the test and in what they answer when nothing
// is found.
int Upper(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}

bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The number of characters a limited scan may look at.
int64_t BoundedLength(const char* text, int64_t limit) {
    // Tested before the cast below, which would turn a negative limit into a huge size_t.
    if (limit <= 0) {
        return 0;
    }
    return static_cast<int64_t>(strnlen(text, static_cast<size_t>(limit)));
}

const char* FindCharWith(const char* text, char character, int64_t limit, bool noCase, bool last) {
    if (!text || character == 0) {
        return nullptr;
    }
    // The wanted character and the scanned ones go through the same conversion to a non-negative
    // int, so bytes above 127 compare alike whether or not char is signed.
    const int wanted = noCase ? Upper(character) : static_cast<unsigned char>(character);
    const char* found = nullptr;
    for (int64_t i = 0; i < limit && text[i] != 0; ++i) {
        int c = noCase ? Upper(text[i]) : static_cast<unsigned char>(text[i]);
        if (c == wanted) {
            found = text + i;
            // A search for the last occurrence runs on, so found ends up at the latest match.
            if (!last) {
                break;
            }
        }
    }
    return found;
}

enum class Kind { kSubstring, kWord };

const char* FindPattern(const char* text, const char* pattern, int64_t limit, bool noCase, Kind kind) {
    if (!text || !pattern) {
        return nullptr;
    }
    const size_t patternLength = std::strlen(pattern);
    // The comparison is signed, so a negative limit gives null even for an empty pattern, while
    // limit 0 lets an empty pattern through to the next test.
    if (limit < static_cast<int64_t>(patternLength)) {
        return nullptr;
    }
    if (patternLength == 0) {
        return text;
    }
    // Only starts that leave room for the whole pattern are tried: limit 5 and a pattern of 3
    // allow starts 0 to 2. Near the end of the text the comparison stops at the terminator, which
    // differs from the pattern's character there.
    for (int64_t i = 0; i + static_cast<int64_t>(patternLength) <= limit && text[i] != 0; ++i) {
        const char* at = text + i;
        int diff =
            noCase ? strncasecmp(at, pattern, patternLength) : std::strncmp(at, pattern, patternLength);
        if (diff != 0) {
            continue;
        }
        // A match that fails the word test does not end the search: "cat" in "concat cat" is
        // rejected at 3, where 'n' precedes it, and found at 7.
        if (kind == Kind::kWord) {
            // The match is non-empty and lies within the text, so at[patternLength]
            // is at most the terminator.
            if (i > 0 && IsWordCharacter(text[i - 1])) {
                continue;
            }
            if (at[patternLength] != 0 && IsWordCharacter(at[patternLength])) {
                continue;
            }
        }
        return at;
    }
    return nullptr;
}

const char* FindLastPattern(const char* text, const char* pattern, int64_t limit, bool noCase) {
    if (!text || !pattern) {
        return nullptr;
    }
    const int64_t range = BoundedLength(text, limit);
    const int64_t patternLength = static_cast<int64_t>(std::strlen(pattern));
    // Starts at the last position where the pattern still fits and walks back, so the first match
    // met is the last in the text. A pattern longer than the range makes i negative and the loop
    // is skipped; an empty one matches at once at text + range.
    for (int64_t i = range - patternLength; i >= 0; --i) {
        const char* at = text + i;
        size_t n = static_cast<size_t>(patternLength);
        int diff = noCase ? strncasecmp(at, pattern, n) : std::strncmp(at, pattern, n);
        if (diff == 0) {
            return at;
        }
    }
    return nullptr;
}

}  // namespace

const char* FindChar(const char* text, char character, int64_t limit) {
    return FindCharWith(text, character, limit, false, false);
}

const char* FindLastChar(const char* text, char character, int64_t limit) {
    return FindCharWith(text, character, limit, false, true);
}

const char* FindCharNoCase(const char* text, char character, int64_t limit) {
    return FindCharWith(text, character, limit, true, false);
}

const char* FindLastCharNoCase(const char* text, char character, int64_t limit) {
    return FindCharWith(text, character, limit, true, true);
}

const char* FindAnyOf(const char* text, const char* set, int64_t limit) {
    if (!text || !set || set[0] == 0 || limit <= 0) {
        return nullptr;
    }
    for (int64_t i = 0; i < limit && text[i] != 0; ++i) {
        // strchr would also find the set's own terminator; the loop condition keeps the character
        // 0 from getting here.
        if (std::strchr(set, text[i])) {
            return text + i;
        }
    }
    return nullptr;
}

const char* SkipAnyOf(const char* text, const char* set, int64_t limit) {
    if (!text || !set || set[0] == 0 || limit <= 0) {
        return text;
    }
    for (int64_t i = 0; i < limit && text[i] != 0; ++i) {
        if (!std::strchr(set, text[i])) {
            return text + i;
        }
    }
    // The answer is the start, not the end, so callers cannot tell this case from a text whose
    // first character is outside the set.
    return text;
}

const char* FindSubstring(const char* text, const char* pattern, int64_t limit) {
    return FindPattern(text, pattern, limit, false, Kind::kSubstring);
}

const char* FindSubstringNoCase(const char* text, const char* pattern, int64_t limit) {
    return FindPattern(text, pattern, limit, true, Kind::kSubstring);
}

const char* FindWord(const char* text, const char* pattern, int64_t limit) {
    return FindPattern(text, pattern, limit, false, Kind::kWord);
}

const char* FindWordNoCase(const char* text, const char* pattern, int64_t limit) {
    return FindPattern(text, pattern, limit, true, Kind::kWord);
}

const char* FindLastSubstring(const char* text, const char* pattern, int64_t limit) {
    return FindLastPattern(text, pattern, limit, false);
}

const char* FindLastSubstringNoCase(const char* text, const char* pattern, int64_t limit) {
    return FindLastPattern(text, pattern, limit, true);
}

}  // namespace Korvanta::String
