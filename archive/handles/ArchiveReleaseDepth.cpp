// The release depth lives in the archive nesting counter, a thread-local
// integer slot of the core.
#include "archive/handles/ArchiveReleaseDepth.h"

#include "core/thread/ThreadLocalStorage.h"

namespace {

Korvanta::ThreadLocalStorage::Slot g_releaseDepthSlot;

}  // namespace

int32_t* GetArchiveReleaseDepthCell() {
    return Korvanta::ThreadLocalStorage::GetInt(&g_releaseDepthSlot);
}

int32_t GetArchiveReleaseDepth() {
    const int32_t* cell = GetArchiveReleaseDepthCell();
    return cell != nullptr ? *cell : 0;
}
