// The registration points of the journal replay and of the change marking.
#include "archive/open/OpenHooks.h"

#include <atomic>

namespace {

// Holds two process-wide callback slots that registration overwrites and the forwarding calls
// read. With a null slot, the replay call answers true and the change call answers false, so
// registering null brings those answers back.
std::atomic<WriteCacheReplayer> g_replayer{nullptr};
std::atomic<ArchiveChangeBeginner> g_beginner{nullptr};

}  // namespace

void RegisterWriteCacheReplayer(WriteCacheReplayer replayer) {
    g_replayer.store(replayer);
}

void RegisterArchiveChangeBeginner(ArchiveChangeBeginner beginner) {
    g_beginner.store(beginner);
}

WriteCacheReplayer GetWriteCacheReplayer() {
    return g_replayer.load();
}

ArchiveChangeBeginner GetArchiveChangeBeginner() {
    return g_beginner.load();
}

bool ReplayWriteCacheBackup(HArcFile* archiveFile, bool fileWritable) {
    // A single load serves both the null test and the call, so a registration made in between
    // cannot put a null under the call.
    const WriteCacheReplayer replayer = g_replayer.load();
    return replayer == nullptr || replayer(archiveFile, fileWritable);
}

bool BeginArchiveChanges(ArchiveRecord* archive) {
    const ArchiveChangeBeginner beginner = g_beginner.load();
    return beginner != nullptr && beginner(archive);
}
