// Whole-or-nothing copies of hardware query texts for the Korvanta::Sys
// queries.
#pragma once

#include <cstddef>
#include <string>

namespace Korvanta::Sys::Detail {

// The text of a hardware query when it fits with its terminator; otherwise
// (or when the query fails) the whole buffer is zeroed.
void CopyQueryText(const char* name, char* buffer, size_t size);

}  // namespace Korvanta::Sys::Detail
