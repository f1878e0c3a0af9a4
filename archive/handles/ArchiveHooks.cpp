// The registered journal remover; atomic, since records end on any thread.
#include "archive/handles/ArchiveHooks.h"

#include <atomic>

namespace {

std::atomic<WriteCacheBackupRemover> g_backupRemover{nullptr};

}  // namespace

void SetWriteCacheBackupRemover(WriteCacheBackupRemover remover) {
    g_backupRemover.store(remover, std::memory_order_release);
}

WriteCacheBackupRemover GetWriteCacheBackupRemover() {
    return g_backupRemover.load(std::memory_order_acquire);
}
