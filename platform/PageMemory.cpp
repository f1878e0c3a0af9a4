// Anonymous private mappings.
#include "platform/PageMemory.h"

#include <sys/mman.h>

namespace Korvanta::Platform {

// Maps fresh pages with mmap and hands them back with munmap; the caller must remember the size,
// since nothing here records it.
void* AllocatePages(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t size) {
    if (pages != nullptr && size != 0) {
        munmap(pages, size);
    }
}

}  // namespace Korvanta::Platform
