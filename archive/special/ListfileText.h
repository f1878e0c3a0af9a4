// The text of "(listfile)" turned into names: one name per line, lines
// ended by carriage return, line feed or both; the last line counts only
// when it is ended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Vessa {
class NameList;
}

// The most "(listfile)" bytes taken from an archive or a caller.
constexpr uint64_t kMaxListfileSize = uint64_t(256) << 20;

// Ends every line of buffer[0, length) in place with a zero byte and pushes
// its start onto the list. A line feed right after a line end is part of
// that end (so "\n\n" ends one line). Nothing past length is read or
// written; false when memory for the list runs short.
bool SplitListfileLines(Korvanta::Vessa::NameList* nameList, char* buffer, size_t length);

// Replaces the list's names with those of a copy of the text. False for a
// text above kMaxListfileSize or when memory is short (the list is then empty).
bool ParseListfileText(Korvanta::Vessa::NameList* nameList, const char* text, uint64_t length);
