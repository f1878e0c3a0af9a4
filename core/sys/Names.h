// Korvanta::Sys names of the machine: the computer's name as people see it
// and the network host name.
#pragma once

#include <cstddef>

namespace Korvanta::Sys {

constexpr size_t kHostNameSize = 256;
constexpr const char* kUnknownName = "<unknown>";

// The computer's name, or "<unknown>" when it has none; cut to the buffer
// and always terminated. Answers the buffer.
char* GetMachineName(char* buffer, size_t size);

// The host name, or "<unknown>" when it cannot be read; cut to 255 bytes
// and always terminated.
void GetHostName(char buffer[kHostNameSize]);

}  // namespace Korvanta::Sys
