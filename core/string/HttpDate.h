// Korvanta::String HTTP dates: the RFC 1123 text of a Timestamp, and reading
// the three date forms HTTP allows (RFC 1123, RFC 850, asctime).
#pragma once

#include <cstddef>

#include "core/time/Time.h"

namespace Korvanta::String {

// "Sun, 06 Nov 1994 08:49:37 GMT" (29 characters) into buffer[size], cut
// and terminated like every bounded write.
void FormatHttpDate(Time::Timestamp time, char* buffer, size_t size);

// The moment an HTTP date text names (UTC, whole seconds), or 0 when the
// text holds none of the three forms or is too short for the form its
// fourth character announces. Two-digit years above 68 are 19xx, others
// 20xx; a month name that matches none gives month -1 to the calendar.
Time::Timestamp ParseHttpDate(const char* text);

}  // namespace Korvanta::String
