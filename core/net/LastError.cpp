// The process-wide socket last-error word; shared by all threads without a
// lock, meaningful right after a failing call.
#include "core/net/Net.h"

#include <atomic>

namespace Korvanta::Net {
namespace {
std::atomic<int32_t> g_lastError{0};
}

int32_t GetLastError() {
    return g_lastError.load(std::memory_order_relaxed);
}
void SetLastError(int32_t code) {
    g_lastError.store(code, std::memory_order_relaxed);
}

}  // namespace Korvanta::Net
