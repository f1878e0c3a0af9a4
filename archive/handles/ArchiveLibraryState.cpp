// The once-step that builds the archive library's state, its accessors, and
// the "Korvanta::Vessa" cleanup, which the once-step plugs into the module
// registry so that the core needs to know nothing of the archive library.
#include "archive/handles/ArchiveLibraryState.h"

#include <cstring>

#include "archive/ArchiveTesting.h"
#include "archive/compression/ScratchArena.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "core/path/Places.h"
#include "core/thread/HelperThread.h"

// Builds the library's shared state on first use and gives access to it. The accessors go through
// GetArchiveLibraryState, so whichever is called first triggers BuildState. CleanupArchiveLibrary
// takes down the mutex and the helper-thread set and rearms the once-step, while the settings keep
// their values until the testing reset clears them.
constinit ArchiveLibraryState g_archiveLibraryState;

namespace {

void BuildState(void*) {
    // Taken directly, because GetArchiveLibraryState would enter the once-step again from inside
    // itself.
    ArchiveLibraryState& state = g_archiveLibraryState;
    if (!Korvanta::File::GetMainBundleDirectory(state.m_basePath,
                                                static_cast<int32_t>(sizeof state.m_basePath))) {
        // After a failed lookup the path is an empty string, whatever the call left in the buffer.
        state.m_basePath[0] = '\0';
    }
    Korvanta::Lock::MutexCreate(&state.m_mutex);
    state.m_helperThreads = new Korvanta::Thread::HelperThreadSet;
    Korvanta::Thread::HelperThreadSet::Init(state.m_helperThreads);
    Korvanta::Using::SetCleanup(Korvanta::Using::kVessaModule, CleanupArchiveLibrary);
}

}  // namespace

ArchiveLibraryState& BuildArchiveLibraryState() {
    Korvanta::Lock::CallOnce(&g_archiveLibraryState.m_once, BuildState, nullptr);
    return g_archiveLibraryState;
}

Korvanta::Lock::Mutex* GetArchiveLibraryMutex() {
    return &GetArchiveLibraryState().m_mutex;
}

// Hands out the bare address, so callers must hold the library mutex while they read or write
// through it.
uint32_t* GetOptionWordAddress() {
    return &GetArchiveLibraryState().m_optionWord;
}

Korvanta::Thread::HelperThreadSet* GetHelperThreadSet() {
    return GetArchiveLibraryState().m_helperThreads;
}

void SetHelperThreadLimit(int32_t count) {
    Korvanta::Thread::HelperThreadSet* set = GetArchiveLibraryState().m_helperThreads;
    // The limit is guarded by the set's own mutex, not by the library mutex.
    Korvanta::Lock::ScopedMutex lock(&set->m_mutex);
    set->m_limit = count;
}

void SetMismatchReporter(MismatchReporter reporter) {
    GetArchiveLibraryState().m_mismatchReporter.store(reporter, std::memory_order_release);
}

MismatchReporter GetMismatchReporter() {
    return GetArchiveLibraryState().m_mismatchReporter.load(std::memory_order_acquire);
}

void SetAttributeStateSwitch(void* value) {
    GetArchiveLibraryState().m_attributeStateSwitch.store(value, std::memory_order_release);
}

void* GetAttributeStateSwitch() {
    return GetArchiveLibraryState().m_attributeStateSwitch.load(std::memory_order_acquire);
}

void CleanupArchiveLibrary() {
    ArchiveLibraryState& state = g_archiveLibraryState;
    // Tests the flag itself instead of calling the accessor, which would build the state just to
    // destroy it. A repeated cleanup also ends here, since the first one set the flag back to 0.
    if (!state.m_once.done.load(std::memory_order_acquire)) {
        return;
    }
    Korvanta::Thread::HelperThreadSet::Destroy(state.m_helperThreads);
    delete state.m_helperThreads;
    state.m_helperThreads = nullptr;
    Korvanta::Lock::MutexDestroy(&state.m_mutex);
    // With both fields at zero, the next accessor misses the inline fast path and BuildState makes
    // a new mutex and thread set.
    state.m_once.done.store(0, std::memory_order_release);
    state.m_once.entries.store(0, std::memory_order_release);
}

void CleanupArchiveLibraryAndScratch() {
    CleanupArchiveLibrary();
    System_ArcComp::ReleaseThreadScratchArena();
}

void ResetArchiveLibraryForTesting() {
    // The slots are not touched; only the slot counter and the settings return to their initial
    // values. The base path is filled again by the next build.
    CleanupArchiveLibrary();
    ArchiveLibraryState& state = g_archiveLibraryState;
    state.m_nextSlot.store(0, std::memory_order_relaxed);
    state.m_optionWord = 0;
    std::memset(state.m_basePath, 0, sizeof state.m_basePath);
    std::memset(state.m_logFilePath, 0, sizeof state.m_logFilePath);
    state.m_attributeStateSwitch.store(nullptr);
    state.m_mismatchReporter.store(nullptr);
    state.m_skipAttributes.store(0);
    state.m_streamingFlag.store(0);
    state.m_repairOnDemandDisabled.store(0);
}
