// Text dumps of thread stacks: one thread's return addresses with their
// symbols, and every thread of the process.
#pragma once

#include <cstdint>

namespace Korvanta::Debug {

// Option: suspend the other threads and list their frames as well.
constexpr uint32_t kCrawlSuspendThreads = 0x1;

// A newly allocated text (free it with Korvanta::Memory::Free) with one
// FormatThreadStack block per thread, named "0x%08x" by thread id and
// " (Current)" for the calling thread. The calling thread's frames pass over
// skip more; the others have frames only with kCrawlSuspendThreads; maxFrames
// (when not 0) cuts each list. An empty text when the threads cannot be
// listed; null only when no memory could be had.
char* CrawlAllThreads(uint32_t options, uint32_t maxFrames, uint32_t skip);

}  // namespace Korvanta::Debug

namespace System_StackCrawl {

// "Thread %d %s\n" with index and name, then per address i "%3d 0x%08llx
// %s+%u\n" (symbol and offset) when a symbol was found, else "%3d 0x%08llx\n";
// then "\n\n\n". A newly allocated text (Korvanta::Memory::Free), null when
// no memory could be had.
char* FormatThreadStack(const uintptr_t* addresses, uint32_t count, int32_t index, const char* name);

}  // namespace System_StackCrawl
