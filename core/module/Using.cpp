// The module registry's tables and the cleanup pass: records, name pool and
// edges are handed out in order and never returned; a call that would pass a
// table's end is refused with one line on standard error.
#include "core/module/Using.h"

#include <cstdio>
#include <cstring>

namespace Korvanta::Using {
namespace {

// The cleanup of a record that nobody gave one: still a cleanup, so that the
// module releases what it uses once its count reaches 0.
void NoCleanup() {}

// Constant initialisation has the registry ready before any constructor runs, so a holder with
// static storage in any file can count itself here, whatever the order of start-up.
constinit Registry g_registry;

}  // namespace

Registry& Registry::Global() { return g_registry; }

// Linear probing: a search starts at hash % kSlotCount and wraps from the last slot to slot 0. A
// hash of 0 marks a free slot, and only that ends a failed search, so the table must never fill
// up. Entries are not removed, which keeps every probe path unbroken.
int Registry::SlotOf(uint32_t hash) const {
    for (size_t slot = hash % kSlotCount; m_slots[slot].m_hash != 0; slot = (slot + 1) % kSlotCount) {
        if (m_slots[slot].m_hash == hash) {
            return static_cast<int>(slot);
        }
    }
    return -1;
}

// Leaves the cursor one past the slot it answers, so repeated calls from 0 visit the occupied
// slots in table order, not in order of registration.
int Registry::NextOccupied(int& cursor) const {
    for (; cursor >= 0 && static_cast<size_t>(cursor) < kSlotCount; ++cursor) {
        if (m_slots[cursor].m_hash != 0) {
            return m_slots[cursor++].m_record;
        }
    }
    return -1;
}

bool Registry::InsertSlot(uint32_t hash, int16_t record) {
    if (SlotOf(hash) >= 0) {
        return false;
    }
    size_t slot = hash % kSlotCount;
    while (m_slots[slot].m_hash != 0) {
        slot = (slot + 1) % kSlotCount;
    }
    m_slots[slot] = {hash, record};
    ++m_occupied;
    return true;
}

ModuleRecord* Registry::RecordOf(uint32_t hash) {
    int slot = SlotOf(hash);
    return slot < 0 ? nullptr : &m_records[m_slots[slot].m_record];
}

const ModuleRecord* Registry::Lookup(const char* name) const {
    int slot = SlotOf(HashName(name));
    return slot < 0 ? nullptr : &m_records[m_slots[slot].m_record];
}

bool Registry::HasRoom(const char* operation, const char* name, size_t records, size_t nameBytes) const {
    if (m_recordCount + records > kRecordCount) {
        std::fprintf(stderr, "Korvanta::Using::%s - module table full (%zu modules) - %s\n", operation, kRecordCount,
                     name);
        return false;
    }
    // The subtraction cannot wrap, because m_poolUsed grows only in Create, after this check has
    // passed.
    if (nameBytes > kNamePoolSize - m_poolUsed) {
        std::fprintf(stderr, "Korvanta::Using::%s - name pool full (%zu bytes) - %s\n", operation, kNamePoolSize,
                     name);
        return false;
    }
    return true;
}

// The caller must have found the hash absent and HasRoom true; nothing is checked again here. The
// name is copied into a pool that never moves, so holders can keep pointing at it after the
// caller's string is gone.
ModuleRecord* Registry::Create(uint32_t hash, const char* name) {
    size_t bytes = std::strlen(name) + 1;
    char* copy = m_pool + m_poolUsed;
    std::memcpy(copy, name, bytes);
    m_poolUsed += bytes;
    int16_t index = static_cast<int16_t>(m_recordCount++);
    m_records[index] = {copy, index, 0, NoCleanup, 0, nullptr};
    InsertSlot(hash, index);
    return &m_records[index];
}

// Modules are told apart by hash alone. An unknown name gets a record with no uses, which lets a
// module be used before it is registered.
ModuleRecord* Registry::FindModule(const char* name) {
    uint32_t hash = HashName(name);
    if (ModuleRecord* record = RecordOf(hash)) {
        return record;
    }
    if (!HasRoom("FindModule", name, 1, std::strlen(name) + 1)) {
        return nullptr;
    }
    return Create(hash, name);
}

bool Registry::AddDependency(const char* user, const char* used) {
    uint32_t userHash = HashName(user);
    uint32_t usedHash = HashName(used);
    ModuleRecord* userRecord = RecordOf(userHash);
    ModuleRecord* usedRecord = RecordOf(usedHash);
    if (userRecord != nullptr && usedRecord != nullptr) {
        // A pair already linked is not counted twice: the cleanup takes back one use per edge.
        for (ModuleEdge* edge = userRecord->m_uses; edge != nullptr; edge = edge->m_next) {
            if (edge->m_module == usedRecord->m_index) {
                return true;
            }
        }
    }
    if (m_edgeCount == kEdgeCount) {
        std::fprintf(stderr, "Korvanta::Using::AddDependency - edge table full (%zu edges) - %s uses %s\n",
                     kEdgeCount, user, used);
        return false;
    }
    // Both records are checked for room first, so that a refusal changes nothing.
    size_t records = 0;
    size_t nameBytes = 0;
    if (userRecord == nullptr) {
        ++records;
        nameBytes += std::strlen(user) + 1;
    }
    // When both names are the same new module, only one record is needed. Two different new names,
    // "A" and "BC", ask for 2 records and 2 + 3 = 5 bytes.
    if (usedRecord == nullptr && usedHash != userHash) {
        ++records;
        nameBytes += std::strlen(used) + 1;
    }
    if (!HasRoom("AddDependency", userRecord == nullptr ? user : used, records, nameBytes)) {
        return false;
    }
    if (userRecord == nullptr) {
        userRecord = Create(userHash, user);
    }
    if (usedRecord == nullptr) {
        usedRecord = usedHash == userHash ? userRecord : Create(usedHash, used);
    }

    ModuleEdge* edge = &m_edges[m_edgeCount++];
    *edge = {usedRecord->m_index, nullptr};
    // Appending at the tail keeps the edges in the order they were added, which is the order the
    // cleanup pass releases them in.
    ModuleEdge** tail = &userRecord->m_uses;
    while (*tail != nullptr) {
        tail = &(*tail)->m_next;
    }
    *tail = edge;
    ++userRecord->m_dependencyCount;
    // This use keeps the used module from being cleaned up until the user's own cleanup has run.
    ++usedRecord->m_useCount;
    return true;
}

bool Registry::Register(ModuleHolder& holder, const char* name, Cleanup cleanup) {
    ModuleRecord* record = FindModule(name);
    if (record == nullptr) {
        return false;
    }
    holder.m_registry = this;
    holder.m_name = record->m_name;
    ++record->m_useCount;
    // Registering a name again replaces its cleanup but still adds a use for the new holder.
    record->m_cleanup = cleanup != nullptr ? cleanup : NoCleanup;
    return true;
}

bool Registry::Use(ModuleHolder& holder, const char* name) {
    ModuleRecord* record = FindModule(name);
    if (record == nullptr) {
        return false;
    }
    holder.m_registry = this;
    holder.m_name = record->m_name;
    ++record->m_useCount;
    return true;
}

bool Registry::AddUse(const char* name) {
    ModuleRecord* record = FindModule(name);
    if (record == nullptr) {
        return false;
    }
    ++record->m_useCount;
    return true;
}

bool Registry::Release(const char* name) {
    ModuleRecord* record = FindModule(name);
    if (record == nullptr) {
        return false;
    }
    --record->m_useCount;
    // The pass runs inside this call, so cleanups run on the caller's thread before Release
    // returns. It looks at every record, not only the one released.
    RunCleanups();
    return true;
}

bool Registry::SetCleanup(const char* name, Cleanup cleanup) {
    ModuleRecord* record = FindModule(name);
    if (record == nullptr) {
        return false;
    }
    record->m_cleanup = cleanup != nullptr ? cleanup : NoCleanup;
    return true;
}

void Registry::RunCleanups() {
    // A cleanup may release a module itself; the nested pass cannot run this
    // cleanup again because it is cleared before the call.
    bool ran = true;
    // One pass may not be enough. If A uses B and A's count falls to 0, A's cleanup takes B from 1
    // to 0; when B's slot was already passed, only the next round finds it. Each cleanup is
    // cleared before it runs, and the loop ends with the first round that ran none.
    while (ran) {
        ran = false;
        int cursor = 0;
        for (int index = NextOccupied(cursor); index >= 0; index = NextOccupied(cursor)) {
            ModuleRecord& record = m_records[index];
            if (record.m_cleanup == nullptr || record.m_useCount >= 1) {
                continue;
            }
            Cleanup cleanup = record.m_cleanup;
            record.m_cleanup = nullptr;
            cleanup();
            // The used modules are let go only after the cleanup has returned, so it can still
            // rely on them.
            for (ModuleEdge* edge = record.m_uses; edge != nullptr; edge = edge->m_next) {
                --m_records[edge->m_module].m_useCount;
            }
            record.m_dependencyCount = 0;
            // Unlinking the edges stops a later cleanup of the same record from taking these uses
            // back a second time. The edge entries themselves are not reused.
            record.m_uses = nullptr;
            ran = true;
        }
    }
}

ModuleHolder::ModuleHolder(const char* name) { Registry::Global().Use(*this, name); }

ModuleHolder::~ModuleHolder() {
    // Register and Use set both fields, so the use goes back to the registry that counted it.
    // Destroying the last holder can therefore run cleanups from this destructor.
    if (m_registry != nullptr && m_name != nullptr) {
        m_registry->Release(m_name);
    }
}

// The free functions work on the same global registry as ModuleHolder's constructor, so uses
// counted either way add up in one record.
ModuleRecord* FindModule(const char* name) { return g_registry.FindModule(name); }
bool AddDependency(const char* user, const char* used) { return g_registry.AddDependency(user, used); }
bool Register(ModuleHolder& holder, const char* name, Cleanup cleanup) {
    return g_registry.Register(holder, name, cleanup);
}
bool AddUse(const char* name) { return g_registry.AddUse(name); }
bool Release(const char* name) { return g_registry.Release(name); }
void RunCleanups() { g_registry.RunCleanups(); }
bool SetCleanup(const char* name, Cleanup cleanup) { return g_registry.SetCleanup(name, cleanup); }

}  // namespace Korvanta::Using
