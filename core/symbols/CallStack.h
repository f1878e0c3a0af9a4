// The frame-pointer capture of the calling thread's return addresses, for
// diagnostics that log where they were called from.
#pragma once

#include <cstdint>

namespace Korvanta::Debug {

// Starts at the caller's frame: passes over the first skip return addresses
// and stores the following ones until *count of them are stored, or the
// chain ends (a frame pointer below 4096 or misaligned, a return address
// below 4096, or a frame that cannot be read). *count becomes the number
// stored; skip 0 stores the address in the caller first. False only for
// null arguments.
bool CaptureCallStack(uintptr_t* addresses, uint32_t* count, uint32_t skip);

}  // namespace Korvanta::Debug
