// Whole pages straight from the kernel, for memory that crash handling may
// need while malloc's locks could be held by a stopped thread.
#pragma once

#include <cstddef>

namespace Korvanta::Platform {

// Zero-filled, read-write pages covering at least size bytes; null on failure
// or for size 0.
void* AllocatePages(size_t size);
// Gives back what AllocatePages returned for the same size; null is ignored.
void FreePages(void* pages, size_t size);

}  // namespace Korvanta::Platform
