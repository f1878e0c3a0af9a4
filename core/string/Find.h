// Korvanta::String searches: characters, character sets, substrings and
// whole words, first or last, with or without regard to letter case. Each
// scan looks at no more than the first `limit` characters and stops at the
// terminator, so callers pass kNoLimit for the whole text.
#pragma once

#include <cstdint>

namespace Korvanta::String {

constexpr int64_t kNoLimit = 0x7fffffff;

// First / last occurrence of a non-zero character; null when absent, for a
// null text or for the character 0.
const char* FindChar(const char* text, char character, int64_t limit);
const char* FindLastChar(const char* text, char character, int64_t limit);
// The same, comparing upper-case forms.
const char* FindCharNoCase(const char* text, char character, int64_t limit);
const char* FindLastCharNoCase(const char* text, char character, int64_t limit);

// First character that belongs to the set; null for a null text, a null or
// empty set, or a limit <= 0.
const char* FindAnyOf(const char* text, const char* set, int64_t limit);
// First character that does not belong to the set. The start of the text
// when every character scanned belongs to it, and also for a null or empty
// text or set or a limit <= 0.
const char* SkipAnyOf(const char* text, const char* set, int64_t limit);

// First position where the whole pattern lies within the first `limit`
// characters. An empty pattern gives the text itself; null for a null text
// or pattern, when the limit is smaller than the pattern, or when absent.
const char* FindSubstring(const char* text, const char* pattern, int64_t limit);
const char* FindSubstringNoCase(const char* text, const char* pattern, int64_t limit);
// The same, counting only occurrences that stand as a whole word: neither
// the character before nor the one after is a letter, digit or '_'.
const char* FindWord(const char* text, const char* pattern, int64_t limit);
const char* FindWordNoCase(const char* text, const char* pattern, int64_t limit);

// Last position where the whole pattern lies within the first
// min(limit, length) characters; null when absent or for a null argument.
// An empty pattern gives the end of that range.
const char* FindLastSubstring(const char* text, const char* pattern, int64_t limit);
const char* FindLastSubstringNoCase(const char* text, const char* pattern, int64_t limit);

}  // namespace Korvanta::String
