// Text copies of the Korvanta::Sys queries: bounded copies that always end
// with a terminator, and whole-or-nothing copies of hardware query texts.
#pragma once

#include <cstddef>
#include <string>

namespace Korvanta::Sys::Detail {

// Copies at most size - 1 bytes and terminates; nothing for a null buffer
// or a size of 0.
void CopyTerminated(char* buffer, size_t size, const char* text);

// The text of a hardware query when it fits with its terminator; otherwise
// (or when the query fails) the whole buffer is zeroed.
void CopyQueryText(const char* name, char* buffer, size_t size);

}  // namespace Korvanta::Sys::Detail
