// Reads of the own process's memory that report failure instead of faulting,
// for code that follows pointers it cannot trust (frame chains, images in
// memory) and for crash handling. Safe where malloc and locks are not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Platform {

// Copies length bytes from address into out; true only when every byte could
// be read. A length of 0 is a success and reads nothing.
bool SafeReadMemory(uintptr_t address, void* out, size_t length);

// True when [address, address + length) can be read in full.
bool CanReadMemory(uintptr_t address, size_t length);

}  // namespace Korvanta::Platform
