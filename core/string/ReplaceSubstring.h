// Korvanta::String::ReplaceSubstring: bounded copy of a text with every
// occurrence of a search text replaced, left to right.
#pragma once

#include <cstddef>

namespace Korvanta::String {

// Copies the source into destination[size], replacing each occurrence of the
// search text (case-sensitive or not, whole words only or not) by the
// replacement, which is never searched again. Stops, terminated, at the
// first part that does not fit. Answers the destination when at least one
// occurrence was found, else the source itself (the destination then holds
// the bounded copy). A null source or destination, or size 0, writes nothing
// and answers the source; a null search text or replacement reads as "", and
// an empty search text replaces nothing. Source and destination must not
// overlap.
const char* ReplaceSubstring(const char* source, char* destination, size_t size, const char* search,
                             const char* replacement, bool caseSensitive, bool wholeWord);

}  // namespace Korvanta::String
