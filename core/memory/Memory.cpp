// The allocator front ends over the C library's malloc family.
#include "core/memory/Memory.h"

#include <cstdlib>
#include <cstring>

namespace Korvanta::Memory {
namespace {

// The C library's calloc never takes a block from the thread's cache of
// freed small blocks, so every small zero-filled block (a file record, a
// handle) went through the shared free lists twice. Small blocks are cleared
// here instead; large ones keep calloc, which need not clear fresh pages.
constexpr size_t kClearedHere = 1024;

}  // namespace

void* Allocate(size_t size, uint32_t flags, const char* /*file*/, int /*line*/, const char* /*tag*/) {
    if ((flags & kZeroFill) == 0) {
        return std::malloc(size);
    }
    if (size > kClearedHere) {
        return std::calloc(1, size);
    }
    void* block = std::malloc(size);
    if (block == nullptr) {
        return nullptr;
    }
    // Keeps the compiler from folding the two calls back into calloc.
    asm volatile("" : : "r"(block) : "memory");
    return std::memset(block, 0, size);
}

void* Allocate(size_t size, uint32_t flags) { return Allocate(size, flags, "", 0, ""); }

void* Allocate(size_t size) { return Allocate(size, 0, "", 0, ""); }

void* Allocate(void* /*context*/, size_t size, uint32_t flags, const char* file, int line, const char* tag) {
    return Allocate(size, flags, file, line, tag);
}

void* Reallocate(void* block, size_t size) { return std::realloc(block, size); }

void* Malloc(size_t size, const char* file, int line) { return Allocate(size, 0, file, line, "malloc"); }

void* Calloc(size_t count, size_t size, const char* file, int line) {
    size_t total = 0;
    if (!CheckedMul(count, size, &total)) {
        return nullptr;
    }
    return Allocate(total, kZeroFill, file, line, "calloc");
}

void Free(void* block) { std::free(block); }

bool FreeBlock(void* block) {
    if (block) {
        std::free(block);
    }
    return true;
}

void* Copy(void* destination, const void* source, size_t length) {
    return std::memmove(destination, source, length);
}

int Compare(const void* a, const void* b, size_t length) { return std::memcmp(a, b, length); }

void* Fill(void* buffer, size_t length, int value) {
    return std::memset(buffer, value & 0xFF, length);
}

}  // namespace Korvanta::Memory
