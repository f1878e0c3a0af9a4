// HashMap64's probing, rehashing and the re-placement of the cluster behind
// an erased slot, which keeps every later key reachable from its home slot.
#include "archive/special/HashMap64.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/Memory.h"

namespace {

constexpr uint32_t kSmallestCapacity = 8;

}  // namespace

uint32_t HashMap64::HomeSlot(uint64_t key, uint32_t capacity) {
    // The low word of a name key has its low six bits forced on, so those
    // bits alone would crowd the keys into every 64th slot: fold all 64 bits
    // first (the finaliser of MurmurHash3).
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ull;
    key ^= key >> 33;
    return uint32_t(key) & (capacity - 1);
}

uint32_t HashMap64::FindSlot(uint64_t key) const {
    if (m_capacity == 0 || key == 0) {
        return m_capacity;
    }
    uint32_t slot = HomeSlot(key, m_capacity);
    for (uint32_t probes = 0; probes < m_capacity; ++probes) {
        if (m_entries[slot].m_key == key) {
            return slot;
        }
        if (m_entries[slot].m_key == 0) {
            return m_capacity;
        }
        slot = (slot + 1) & (m_capacity - 1);
    }
    return m_capacity;
}

HashMap64::Value* HashMap64::Find(uint64_t key) const {
    const uint32_t slot = FindSlot(key);
    return slot < m_capacity ? &m_entries[slot].m_value : nullptr;
}

bool HashMap64::Rehash(uint32_t capacity) {
    size_t bytes = 0;
    if (!Korvanta::Memory::CheckedMul(capacity, sizeof(Entry), &bytes)) {
        return false;
    }
    auto* fresh = static_cast<Entry*>(Korvanta::Memory::Allocate(bytes, Korvanta::Memory::kZeroFill));
    if (fresh == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < m_capacity; ++i) {
        const Entry& old = m_entries[i];
        if (old.m_key == 0) {
            continue;
        }
        uint32_t slot = HomeSlot(old.m_key, capacity);
        while (fresh[slot].m_key != 0) {
            slot = (slot + 1) & (capacity - 1);
        }
        fresh[slot] = old;
    }
    std::free(m_entries);
    m_entries = fresh;
    m_capacity = capacity;
    return true;
}

HashMap64::Value* HashMap64::FindOrInsert(uint64_t key) {
    if (key == 0) {
        return nullptr;
    }
    if (uint64_t(m_count) * 4 >= uint64_t(m_capacity) * 3) {
        const uint64_t twice = uint64_t(m_capacity) * 2;
        if (twice > 0x80000000ull || !Rehash(twice <= 6 ? kSmallestCapacity : uint32_t(twice))) {
            return nullptr;
        }
    }
    uint32_t slot = HomeSlot(key, m_capacity);
    while (m_entries[slot].m_key != 0) {
        if (m_entries[slot].m_key == key) {
            return &m_entries[slot].m_value;
        }
        slot = (slot + 1) & (m_capacity - 1);
    }
    m_entries[slot].m_key = key;
    std::memset(m_entries[slot].m_value.data(), 0, sizeof(Value));
    ++m_count;
    return &m_entries[slot].m_value;
}

bool HashMap64::Erase(uint64_t key, Value* out) {
    uint32_t slot = FindSlot(key);
    if (slot >= m_capacity) {
        return false;
    }
    if (out != nullptr) {
        *out = m_entries[slot].m_value;
    }
    m_entries[slot] = Entry{};
    --m_count;
    if (uint64_t(m_count) * 8 < uint64_t(m_capacity) * 3 && m_capacity >= 9) {
        const uint32_t half = m_capacity <= 15 ? kSmallestCapacity : m_capacity / 2;
        if (Rehash(half)) {
            return true;
        }
        // Without room for the smaller table the entries stay where they are
        // and the cluster is mended below.
    }
    const uint32_t mask = m_capacity - 1;
    for (uint32_t next = (slot + 1) & mask; m_entries[next].m_key != 0; next = (next + 1) & mask) {
        uint32_t probe = HomeSlot(m_entries[next].m_key, m_capacity);
        while (probe != next && m_entries[probe].m_key != 0) {
            probe = (probe + 1) & mask;
        }
        if (probe != next) {
            m_entries[probe] = m_entries[next];
            m_entries[next] = Entry{};
        }
    }
    return true;
}

void HashMap64::Clear() {
    std::free(m_entries);
    m_entries = nullptr;
    m_count = 0;
    m_capacity = 0;
}

HashMap64* NewHashMap64() {
    return new (std::nothrow) HashMap64;
}

void DestroyHashMap64(HashMap64* map) {
    delete map;
}
