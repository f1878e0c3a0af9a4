// The registered I/O handler classes.
#include "archive/records/IOHandlerClasses.h"

#include <atomic>
#include <bit>

namespace System_Vessa {
namespace {

std::atomic<const IOHandlerClasses*> g_classes{nullptr};
// The largest room of the registered classes, kept with them because every
// archived open asks for it. Stored before the classes are published; a
// reader racing a new registration may pair old room with new classes, and
// a handler that finds its area too small is built in a block of its own.
std::atomic<size_t> g_largestSize{0};
std::atomic<size_t> g_largestAlignment{1};

bool SizesAreUsable(const IOHandlerClasses& classes) {
    for (const IOHandlerSize& size : classes.m_sizes) {
        if (size.m_size == 0 || !std::has_single_bit(size.m_alignment) ||
            size.m_alignment > alignof(std::max_align_t)) {
            return false;
        }
    }
    return classes.m_construct && classes.m_destroy && classes.m_clampReadAmount &&
           classes.m_commitFileSize && classes.m_prepareWrite && classes.m_getPhysicalAddressSpan &&
           classes.m_underlying && classes.m_setUnderlying;
}

}  // namespace

bool RegisterIOHandlerClasses(const IOHandlerClasses* classes) {
    if (classes != nullptr && !SizesAreUsable(*classes)) {
        return false;
    }
    IOHandlerSize largest{0, 1};
    if (classes != nullptr) {
        for (const IOHandlerSize& size : classes->m_sizes) {
            largest.m_size = size.m_size > largest.m_size ? size.m_size : largest.m_size;
            largest.m_alignment =
                size.m_alignment > largest.m_alignment ? size.m_alignment : largest.m_alignment;
        }
    }
    g_largestSize.store(largest.m_size, std::memory_order_relaxed);
    g_largestAlignment.store(largest.m_alignment, std::memory_order_relaxed);
    g_classes.store(classes, std::memory_order_release);
    return true;
}

const IOHandlerClasses* GetIOHandlerClasses() {
    return g_classes.load(std::memory_order_acquire);
}

IOHandlerSize LargestIOHandler() {
    if (GetIOHandlerClasses() == nullptr) {
        return IOHandlerSize{0, 1};
    }
    return IOHandlerSize{g_largestSize.load(std::memory_order_relaxed),
                         g_largestAlignment.load(std::memory_order_relaxed)};
}

}  // namespace System_Vessa
