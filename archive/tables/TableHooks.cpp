// The registered extended-table calls and attributes reader; atomic, since
// tables are loaded on any thread.
#include "archive/tables/TableHooks.h"

#include <atomic>

namespace {

std::atomic<const ExtendedTableHooks*> g_extended{nullptr};
std::atomic<AttributesReader> g_attributes{nullptr};

}  // namespace

void RegisterExtendedTableHooks(const ExtendedTableHooks* hooks) {
    g_extended.store(hooks, std::memory_order_release);
}

const ExtendedTableHooks* GetExtendedTableHooks() {
    return g_extended.load(std::memory_order_acquire);
}

void RegisterAttributesReader(AttributesReader reader) {
    g_attributes.store(reader, std::memory_order_release);
}

AttributesReader GetAttributesReader() {
    return g_attributes.load(std::memory_order_acquire);
}
