// HashMap64: an open-addressing map from non-zero 64-bit keys to 16-byte
// values, probed linearly, grown before an insert at three quarters full and
// shrunk after an erase below three eighths; it keeps an archive's signatures.
#pragma once

#include <array>
#include <cstdint>

struct HashMap64 {
    using Value = std::array<uint8_t, 16>;
    struct Entry {
        uint64_t m_key;  // 0: an empty slot
        Value m_value;
    };
    static_assert(sizeof(Entry) == 24);

    Entry* m_entries = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;  // a power of two, or 0

    HashMap64() = default;
    ~HashMap64() { Clear(); }
    HashMap64(const HashMap64&) = delete;
    HashMap64& operator=(const HashMap64&) = delete;

    // The key's value, or null.
    Value* Find(uint64_t key) const;
    // The key's value slot, claimed for it when absent (the caller then stores
    // the value); null for key 0 or when the map cannot grow.
    Value* FindOrInsert(uint64_t key);
    // Copies the value out (when out is not null) and removes the key; false
    // when it is absent.
    bool Erase(uint64_t key, Value* out);
    // Every entry and the storage go.
    void Clear();

    // The slot a key's probe starts from: its bits mixed, so that keys alike
    // in their low bits still spread over the table.
    static uint32_t HomeSlot(uint64_t key, uint32_t capacity);

private:
    bool Rehash(uint32_t capacity);
    uint32_t FindSlot(uint64_t key) const;  // m_capacity when absent
};

HashMap64* NewHashMap64();
// For ArchiveRecord's owning pointer; null is ignored.
void DestroyHashMap64(HashMap64* map);
