// The 16 open-file slots: finding a slot for a name, opening its file with
// the channel's headers, closing files past their limits, and the pool that
// holds the slots' names and paths.
#include <cstring>

#include "core/log/LogFileOpen.h"
#include "core/log/LogState.h"
#include "core/memory/Memory.h"
#include "core/string/Copy.h"

namespace Korvanta::Log {
namespace {

// False while there is no pool, so the first string stored goes through RebuildPool, which
// allocates it.
bool Fits(const LogState& state, size_t bytes) {
    return state.m_namePool && static_cast<size_t>(state.m_poolCapacity - state.m_poolUsed) >= bytes;
}

// Copies the text to the end of the pool and repoints the caller's pointer at the copy. It checks
// no bounds: room must have been made before.
void Append(LogState* state, const char*& text) {
    size_t bytes = String::LengthWithTerminator(text);
    char* at = state->m_namePool + state->m_poolUsed;
    Memory::Copy(at, text, bytes);
    state->m_poolUsed += static_cast<int32_t>(bytes);
    text = at;
}

// A new pool holding only what the slots still point to, with room for
// `extra` more bytes; the capacity doubles until everything fits.
bool RebuildPool(LogState* state, size_t extra) {
    size_t needed = extra;
    for (const FileSlot& slot : state->m_slots) {
        needed += slot.m_name ? String::LengthWithTerminator(slot.m_name) : 0;
        needed += slot.m_path ? String::LengthWithTerminator(slot.m_path) : 0;
    }
    // Starting from the current capacity means the pool never shrinks, and a rebuild that only
    // drops dead strings keeps its size. With 1000 bytes and 2500 needed, it grows to 4000.
    size_t capacity =
        state->m_poolCapacity > 0 ? static_cast<size_t>(state->m_poolCapacity) : kInitialPoolCapacity;
    while (capacity < needed) {
        // Capacity is kept as an int32_t. Failing here or at the allocation leaves the old pool
        // and the slots' pointers untouched.
        if (!Memory::CheckedMul(capacity, 2, &capacity) || capacity > INT32_MAX) {
            return false;
        }
    }
    auto* pool = static_cast<char*>(Memory::Allocate(capacity, 0, __FILE__, __LINE__, "Log::NamePool"));
    if (!pool) {
        return false;
    }
    char* old = state->m_namePool;
    state->m_namePool = pool;
    state->m_poolCapacity = static_cast<int32_t>(capacity);
    state->m_poolUsed = 0;
    // Each slot pointer still leads into the old block while it is copied, so that block is freed
    // only after this loop.
    for (FileSlot& slot : state->m_slots) {
        if (slot.m_name) {
            Append(state, slot.m_name);
        }
        if (slot.m_path) {
            Append(state, slot.m_path);
        }
    }
    Memory::Free(old);
    return true;
}

// Keeps the name, path and start-header flag, so a later open under the same name finds this slot
// again.
void CloseSlot(FileSlot& slot) {
    if (slot.m_file) {
        std::fclose(slot.m_file);
        slot.m_file = nullptr;
    }
}

void WriteHeader(FILE* file, char* header) {
    if (header) {
        std::fputs(header, file);
        Memory::Free(header);
    }
}

}  // namespace

// The result must go into a slot's m_name or m_path: a rebuild carries over only those strings and
// frees the rest. The text itself must not lie in the pool, since a rebuild frees the old block
// before the copy.
const char* StoreInNamePool(const char* text) {
    LogState* state = EnsureFileTable();
    size_t bytes = String::LengthWithTerminator(text);
    if (!Fits(*state, bytes) && !RebuildPool(state, bytes)) {
        return nullptr;
    }
    const char* stored = text ? text : "";
    Append(state, stored);
    return stored;
}

// Slot pointers are not cleared here; Cleanup resets the slots first.
void FreeNamePool() {
    LogState* state = EnsureFileTable();
    Memory::Free(state->m_namePool);
    state->m_namePool = nullptr;
    state->m_poolUsed = 0;
    state->m_poolCapacity = 0;
}

int32_t FindFileSlot(const char* name, uint32_t now) {
    LogState* state = EnsureFileTable();
    int32_t firstFree = -1;
    int32_t idlestOpen = -1;
    int32_t idlestClosed = -1;
    uint32_t idlestOpenTime = 0;
    uint32_t idlestClosedTime = 0;
    for (int32_t index = 0; index < kSlotCount; ++index) {
        const FileSlot& slot = state->m_slots[index];
        if (!slot.m_name) {
            if (firstFree < 0) {
                firstFree = index;
            }
            continue;
        }
        // A match wins over a free slot seen earlier, which is why the loop goes on after finding
        // one; otherwise one name could occupy two slots.
        if (std::strcmp(slot.m_name, name) == 0) {
            return index;
        }
        uint32_t idle = Time::TickDiff(slot.m_lastWrite, now);
        if (slot.m_file) {
            if (idlestOpen < 0 || idle > idlestOpenTime) {
                idlestOpen = index;
                idlestOpenTime = idle;
            }
        } else if (idlestClosed < 0 || idle > idlestClosedTime) {
            idlestClosed = index;
            idlestClosedTime = idle;
        }
    }
    if (firstFree >= 0) {
        return firstFree;
    }
    if (idlestClosed >= 0) {
        return idlestClosed;
    }
    // Reached only when every slot is named and open, so idlestOpen is a valid index. The old name
    // stays until OpenFile replaces it.
    CloseSlot(state->m_slots[idlestOpen]);
    return idlestOpen;
}

FILE* OpenFile(int32_t channel, const char* fileName, bool raw, int32_t* slotIndex) {
    if (!fileName) {
        return nullptr;
    }
    LogState* state = EnsureFileTable();
    uint32_t now = Time::GetTickCount();
    int32_t index = FindFileSlot(fileName, now);
    FileSlot& slot = state->m_slots[index];
    *slotIndex = index;
    if (slot.m_file) {
        // An open stream is reused whatever channel asks, and m_channel stays as it was, so the
        // limits of the channel that opened the file still apply.
        if ((slot.m_rawMode != 0) == raw) {
            return slot.m_file;
        }
        CloseSlot(slot);
    }
    slot.m_rawMode = raw ? 1 : 0;

    char path[kPathSize];
    const bool usable = BuildFileName(channel, fileName, path, sizeof path, true);
    // A slot taken over from another name keeps its start-header flag: the
    // flag belongs to the slot, not to the name.
    if (!slot.m_name || std::strcmp(slot.m_name, fileName) != 0) {
        slot.m_name = nullptr;  // so that a pool rebuild drops the old strings
        slot.m_path = nullptr;
        slot.m_name = StoreInNamePool(fileName);
    }
    if (slot.m_name && (!slot.m_path || std::strcmp(slot.m_path, path) != 0)) {
        slot.m_path = StoreInNamePool(path);
    }
    // Set before the open is tried, so a slot whose open fails counts as just used when
    // FindFileSlot looks for the idlest closed one.
    slot.m_openedAt = now;
    slot.m_lastWrite = now;
    slot.m_channel = channel;
    // A slot has both strings or neither; with a null name, FindFileSlot treats it as free.
    if (!slot.m_name || !slot.m_path) {
        slot.m_name = nullptr;
        slot.m_path = nullptr;
        return nullptr;
    }
    if (!usable) {
        return nullptr;
    }

    const char* mode = raw ? "ab" : ChannelModeLocked(channel);
    bool existed = false;
    FILE* file = OpenLogFile(path, mode ? mode : "a", &existed);
    if (!file) {
        return nullptr;
    }
    slot.m_file = file;
    // The slot's first successful open writes the start header even into an existing file. Later
    // opens add the daily header only if the file counts as new, which a "w" mode always does.
    if (!slot.m_startHeaderWritten) {
        WriteHeader(file, StartHeaderLocked(channel));
        slot.m_startHeaderWritten = 1;
    } else if (!existed) {
        WriteHeader(file, DailyHeaderLocked(channel));
    }
    return file;
}

// Takes no lock itself, so callers hold it. The open limit runs from m_openedAt, so even a file in
// constant use is closed in time and reopened by the next OpenFile.
void CloseIdleFiles(bool force) {
    LogState* state = EnsureFileTable();
    uint32_t now = Time::GetTickCount();
    for (FileSlot& slot : state->m_slots) {
        if (!slot.m_file) {
            continue;
        }
        if (force || Time::TickDiff(slot.m_openedAt, now) > MaxOpenLocked(slot.m_channel) ||
            Time::TickDiff(slot.m_lastWrite, now) > MaxIdleLocked(slot.m_channel)) {
            CloseSlot(slot);
        }
    }
}

// Lock(0) starts the log if it has not run yet, and fails after Cleanup, which has already closed
// the files.
void CloseAll() {
    if (Lock(0)) {
        CloseIdleFiles(true);
        Unlock();
    }
}

void CloseExpired() {
    if (Lock(0)) {
        CloseIdleFiles(false);
        Unlock();
    }
}

}  // namespace Korvanta::Log
