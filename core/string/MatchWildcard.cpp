// Iterative wildcard match: on a mismatch after a star only the latest star
// needs to take one more character, which gives the same answers as trying
// every split recursively without its exponential cost.
#include "core/string/MatchWildcard.h"

#include <cctype>

namespace Korvanta::String {

namespace {

bool SameCharacter(char a, char b) {
    return a == b ||
           std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool MatchWildcard(const char* text, const char* pattern) {
    const char* t = text ? text : "";
    const char* p = pattern ? pattern : "";
    const char* starPattern = nullptr;  // pattern just after the latest star
    const char* starText = nullptr;     // where the latest star's run ends

    for (;;) {
        if (*p == '*') {
            while (*p == '*') {
                ++p;
            }
            if (*p == 0) {
                return true;
            }
            starPattern = p;
            starText = t;
            continue;
        }
        if (*t == 0) {
            // Only a pattern that ends here matches; stars were consumed above.
            return *p == 0;
        }
        bool matched = false;
        const char* next = p;
        if (*p == '?') {
            matched = true;
            next = p + 1;
        } else if (*p == '\\' && p[1] != 0) {
            matched = SameCharacter(*t, p[1]);
            next = p + 2;
        } else if (*p != 0) {
            matched = SameCharacter(*t, *p);
            next = p + 1;
        }
        if (matched) {
            ++t;
            p = next;
            continue;
        }
        if (!starPattern) {
            return false;
        }
        // Let the latest star take one more character and retry the rest.
        ++starText;
        t = starText;
        p = starPattern;
    }
}

}  // namespace Korvanta::String
