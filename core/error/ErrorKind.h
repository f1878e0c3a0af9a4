// Korvanta::Debug fatal-error kinds and their display names.
#pragma once

#include <cstdint>

namespace Korvanta::Debug {

constexpr uint32_t kErrorKindFatalException = 0x13370001;
constexpr uint32_t kErrorKindAssertionFailure = 0x13370002;

// "Fatal Exception", "Assertion Failure", or "Unknown Error" for any other kind.
const char* ErrorKindName(uint32_t kind);

}  // namespace Korvanta::Debug
