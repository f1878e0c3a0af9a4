// The archive library's process-wide state: the handle table's 256 slots and
// the library's settings, built once on first use, and the "Korvanta::Vessa"
// module cleanup that takes the built parts down again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/lock/Atomic.h"
#include "core/lock/Mutex.h"

class ArchiveRecord;

namespace Korvanta::Thread {
struct HelperThreadSet;
}

// One slot of the handle table. The handle's two words are one atomic value
// so that a reader never sees the words of two different handles; they are
// published before the count leaves the claim marker.
struct ArchiveHandleSlot {
    std::atomic<uint64_t> m_handle{0};  // 0 when free
    std::atomic<ArchiveRecord*> m_record{nullptr};
    // The table's reference from allocation to close, plus one per referenced
    // lookup; 0 free; kArchiveSlotMarker and above (negative) while the slot is
    // being set up or deleted.
    std::atomic<int32_t> m_refCount{0};
    std::atomic<int32_t> m_closeState{0};  // 0 open; kArchiveSlotClosed once closed
    // The thread deleting the record (its release-depth cell), so that only
    // that thread reaches the record while the count carries the marker.
    std::atomic<int32_t*> m_deleter{nullptr};
};

constexpr int32_t kArchiveSlotMarker = static_cast<int32_t>(0xDEAD8000u);
constexpr int32_t kArchiveSlotClosed = static_cast<int32_t>(0x80000000u);
constexpr uint32_t kArchiveSlotCount = 256;
constexpr size_t kArchivePathSize = 260;

using MismatchReporter = void (*)(const char* fileName, const char* report);

// Zero-initialised and trivially destructible: it outlives every exit-time
// destructor. Fields read outside the library mutex are atomic.
struct ArchiveLibraryState {
    Korvanta::Lock::OnceRecord m_once;
    ArchiveHandleSlot m_slots[kArchiveSlotCount];
    std::atomic<uint32_t> m_nextSlot{0};
    // Guarded by m_mutex.
    uint32_t m_optionWord = 0;
    char m_basePath[kArchivePathSize] = {};
    char m_logFilePath[kArchivePathSize] = {};
    std::atomic<void*> m_attributeStateSwitch{nullptr};
    std::atomic<MismatchReporter> m_mismatchReporter{nullptr};
    std::atomic<uint8_t> m_skipAttributes{0};
    std::atomic<uint8_t> m_streamingFlag{0};
    std::atomic<uint8_t> m_repairOnDemandDisabled{0};
    Korvanta::Lock::Mutex m_mutex = {};
    Korvanta::Thread::HelperThreadSet* m_helperThreads = nullptr;
};

// The state itself; reached through GetArchiveLibraryState.
extern constinit ArchiveLibraryState g_archiveLibraryState;
// Runs the once-step and answers the state.
ArchiveLibraryState& BuildArchiveLibraryState();
// The state, built on first use. Inline: every handle lookup and release asks
// for it, and once built it is one load.
inline ArchiveLibraryState& GetArchiveLibraryState() {
    if (g_archiveLibraryState.m_once.done.load(std::memory_order_acquire)) [[likely]] {
        return g_archiveLibraryState;
    }
    return BuildArchiveLibraryState();
}
Korvanta::Lock::Mutex* GetArchiveLibraryMutex();
uint32_t* GetOptionWordAddress();
Korvanta::Thread::HelperThreadSet* GetHelperThreadSet();
void SetHelperThreadLimit(int32_t count);
void SetMismatchReporter(MismatchReporter reporter);
MismatchReporter GetMismatchReporter();
void SetAttributeStateSwitch(void* value);
void* GetAttributeStateSwitch();

// The cleanup of "Korvanta::Vessa": when the state was built, destroys the
// helper-thread set, then the library mutex, and lets the once-step run again.
void CleanupArchiveLibrary();
// The same, and the calling thread's compression scratch arena goes too.
void CleanupArchiveLibraryAndScratch();
