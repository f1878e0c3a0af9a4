// Korvanta::String::TruncateMiddleUtf8: shortens a UTF-8 text to a width in
// code points by putting "..." in its middle.
#pragma once

#include <cstddef>

namespace Korvanta::String {

// A text of at most `width` code points is copied as it is (cut to size - 1
// bytes). A longer one becomes its first h code points, "...", and its last
// h (width - 3 even) or h + 1 (odd) code points, h = (width - 3) / 2, so the
// result holds exactly `width` code points. Answers the destination, or null
// with nothing written for a null source or destination, size 0, width < 3,
// size < width, or a shortened text that would not fit in size - 1 bytes.
char* TruncateMiddleUtf8(const char* source, char* destination, size_t size, size_t width);

}  // namespace Korvanta::String
