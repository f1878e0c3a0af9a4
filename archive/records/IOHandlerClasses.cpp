// The registered I/O handler classes.
#include "archive/records/IOHandlerClasses.h"

#include <atomic>
#include <bit>

namespace System_Vessa {
namespace {

std::atomic<const IOHandlerClasses*> g_classes{nullptr};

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
    g_classes.store(classes, std::memory_order_release);
    return true;
}

const IOHandlerClasses* GetIOHandlerClasses() {
    return g_classes.load(std::memory_order_acquire);
}

IOHandlerSize LargestIOHandler() {
    IOHandlerSize largest{0, 1};
    if (const IOHandlerClasses* classes = GetIOHandlerClasses()) {
        for (const IOHandlerSize& size : classes->m_sizes) {
            largest.m_size = size.m_size > largest.m_size ? size.m_size : largest.m_size;
            largest.m_alignment =
                size.m_alignment > largest.m_alignment ? size.m_alignment : largest.m_alignment;
        }
    }
    return largest;
}

}  // namespace System_Vessa
