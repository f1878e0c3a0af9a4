// Korvanta::String::MatchWildcard: the case-insensitive mask match used for
// configuration-file masks ('*' any run, '?' one character, '\\' escapes).
#pragma once

namespace Korvanta::String {

// True when the whole text matches the whole pattern. '*' matches any run
// of characters, the empty one included (consecutive stars act as one); '?'
// matches exactly one character; '\\' makes the next pattern character an
// ordinary one, and a '\\' that ends the pattern is itself ordinary. Other
// characters match themselves, equal bytes or equal after tolower. Runs in
// time proportional to text length x pattern length; null reads as "".
bool MatchWildcard(const char* text, const char* pattern);

}  // namespace Korvanta::String
