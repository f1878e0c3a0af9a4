// Korvanta::Using: the module registry that tears the core's modules down in a
// safe order at exit, and the module holders that keep a module alive. Fixed
// static tables only: no allocation and no lock, usable before anything else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Using {

using Cleanup = void (*)();

// FNV-1a over the name's bytes, started from the FNV prime itself; 0 is
// reserved for an empty slot and becomes 1. The hash alone identifies a module.
constexpr uint32_t HashName(const char* name) {
    uint32_t hash = 16777619u;
    for (; *name != '\0'; ++name) {
        hash ^= static_cast<unsigned char>(*name);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

// One "uses" edge: the module used, and the next edge of the user's list.
struct ModuleEdge {
    int16_t m_module;
    ModuleEdge* m_next;
};

struct ModuleRecord {
    const char* m_name;
    int16_t m_index;
    // Holders plus dependent modules that keep this module alive.
    int16_t m_useCount;
    // Cleared just before it is called, so that it runs at most once.
    Cleanup m_cleanup;
    int16_t m_dependencyCount;
    ModuleEdge* m_uses;
};

class Registry;

// Keeps one use of a module; its destructor releases it. Static objects.
class ModuleHolder {
public:
    // Fills the holder through a module's registration function.
    using Registration = void (*)(ModuleHolder& holder);

    constexpr ModuleHolder() = default;
    // A plain user of a module of the process-wide registry.
    explicit ModuleHolder(const char* name);
    explicit ModuleHolder(Registration registration) { registration(*this); }
    ~ModuleHolder();
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;

    // The name of the held module; null when the holder holds nothing.
    const char* Name() const { return m_name; }

private:
    friend class Registry;
    Registry* m_registry = nullptr;
    const char* m_name = nullptr;
};

// The registry's tables. The process-wide one is constant-initialised; tests
// make their own. Calls past a table's limit are refused with one line on
// standard error and change nothing.
class Registry {
public:
    static constexpr size_t kSlotCount = 64;
    static constexpr size_t kRecordCount = 32;
    static constexpr size_t kNamePoolSize = 1024;
    static constexpr size_t kEdgeCount = 128;
    static_assert(kSlotCount > kRecordCount, "probing relies on a free slot");

    constexpr Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    static Registry& Global();

    // The module's record, made when unknown; null when refused.
    ModuleRecord* FindModule(const char* name);
    bool AddDependency(const char* user, const char* used);
    bool Register(ModuleHolder& holder, const char* name, Cleanup cleanup);
    // Makes the holder a plain user of the module.
    bool Use(ModuleHolder& holder, const char* name);
    bool AddUse(const char* name);
    bool Release(const char* name);
    void RunCleanups();
    bool SetCleanup(const char* name, Cleanup cleanup);

    // The record of a known module, without making one.
    const ModuleRecord* Lookup(const char* name) const;
    uint16_t RecordCount() const { return m_recordCount; }
    size_t EdgeCount() const { return m_edgeCount; }
    size_t NamePoolUsed() const { return m_poolUsed; }

private:
    struct Slot {
        uint32_t m_hash;  // 0: empty
        int16_t m_record;
    };

    // Table operations of the slot array.
    int SlotOf(uint32_t hash) const;
    int NextOccupied(int& cursor) const;
    bool InsertSlot(uint32_t hash, int16_t record);
    ModuleRecord* RecordOf(uint32_t hash);

    bool HasRoom(const char* operation, const char* name, size_t records, size_t nameBytes) const;
    ModuleRecord* Create(uint32_t hash, const char* name);

    Slot m_slots[kSlotCount] = {};
    uint32_t m_occupied = 0;
    ModuleRecord m_records[kRecordCount] = {};
    uint16_t m_recordCount = 0;
    char m_pool[kNamePoolSize] = {};
    size_t m_poolUsed = 0;
    ModuleEdge m_edges[kEdgeCount] = {};
    size_t m_edgeCount = 0;
};

// The operations on the process-wide registry.
ModuleRecord* FindModule(const char* name);
bool AddDependency(const char* user, const char* used);
bool Register(ModuleHolder& holder, const char* name, Cleanup cleanup);
bool AddUse(const char* name);
bool Release(const char* name);
void RunCleanups();
bool SetCleanup(const char* name, Cleanup cleanup);

}  // namespace Korvanta::Using
