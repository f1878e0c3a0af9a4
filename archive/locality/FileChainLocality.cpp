// Whole files and their patch chains: whether every file of a chain is
// local, and fetching each level in turn, waiting or with one completion
// callback per level; and the public locality calls over them.
#include <algorithm>
#include <string>

#include "archive/delta/DeltaFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/locality/LocalityHelper.h"
#include "archive/locality/PhysicalRanges.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {
namespace {

using Korvanta::Streaming::CompletionCallback;
using Korvanta::Streaming::RangeStatus;

// One level of an asynchronous chain fetch: when its bytes are local, the
// next level is asked for. The chain holds one reference on the caller's
// callback, released by its last level.
class DeltaCompletionCallback : public CompletionCallback {
public:
    // The name is copied because later levels look up their base after the requesting call may
    // have returned. The caller pointer is stored without AddRef: MakeFileChainLocal takes that
    // one reference, and it passes from level to level.
    DeltaCompletionCallback(const FileLocation& location, const char* name, CompletionCallback* caller,
                            int32_t priority)
        : m_location(location), m_name(name), m_caller(caller), m_priority(priority) {}

    // Asks for this level's bytes; the callback finishes (and goes) once
    // nothing holds it.
    bool Request() {
        // Holding a reference here keeps the level from finishing while its request is still being
        // made, so the failure flag below is set in time.
        AddRef();
        uint64_t start = 0;
        uint64_t length = 0;
        const bool queued =
            WholeFileRange(m_location, &start, &length) &&
            Korvanta::Streaming::MakeRangeLocalAsync(m_location.m_storage, start, length, this, m_priority);
        if (!queued) {
            m_success = 0;
        }
        // This Release may run OnComplete, which deletes the object, so only the local queued is
        // read after it. A level that was not queued ends the same way and reports its failure
        // through the caller's callback.
        Release();
        return queued;
    }

    // Ends one level, then starts the next or lets the caller's callback go. Each level overwrites
    // the caller's m_success, and a failed level starts no successor, so its zero is what remains.
    void OnComplete() override {
        m_caller->m_success = m_success.load();
        DeltaCompletionCallback* next = nullptr;
        // The order of the tests matters: a failed level looks no further, and the depth is raised
        // before it is compared, which ends a chain that leads back to itself. A result of 1 from
        // LocateDeltaBase means m_location now describes the base.
        if (m_success.load() != 0 && ++m_depth < kMaxPatchChainDepth &&
            LocateDeltaBase(&m_location, m_name.c_str()) == 1) {
            next = new DeltaCompletionCallback(m_location, m_name.c_str(), m_caller, m_priority);
            // A new level starts at depth 0, so the count has to be handed on; otherwise the limit
            // would not bound the chain.
            next->m_depth = m_depth;
        }
        // Copied out first because the member is gone after the delete. Deleting before the next
        // Request also means this level is no longer needed if that request completes at once.
        CompletionCallback* caller = m_caller;
        delete this;
        if (next != nullptr) {
            next->Request();  // the chain's reference moves on to the next level
        } else {
            caller->Release();
        }
    }

private:
    FileLocation m_location;
    std::string m_name;
    CompletionCallback* m_caller;
    int32_t m_priority;
    size_t m_depth = 0;
};

// Clears the location before the lookup, so nothing of an earlier one stays in it. A null name
// fails without reaching LocateFile. Archive 0 is what the calls that search any archive pass.
bool Located(ArchiveHandle archive, const char* name, FileLocation* location) {
    *location = FileLocation{};
    return name != nullptr && LocateFile(archive, name, nullptr, 0, location);
}

}  // namespace

// Returns 1 when the file and its bases are local, 0 at the first level that is not, and -1 when a
// level cannot be located or measured or the chain is too deep. For a local patch over a base that
// is not local, the first pass gets 1 but sees the delta flag, moves to the base, and the second
// pass returns 0.
int32_t IsChainLocal(ArchiveHandle archive, const char* name) {
    FileLocation location;
    if (!Located(archive, name, &location)) {
        return -1;
    }
    // The bound is inclusive because depth 0 is the file itself: were the limit 8, nine levels
    // would be tested before the answer became -1.
    for (size_t depth = 0; depth <= kMaxPatchChainDepth; ++depth) {
        uint64_t start = 0;
        uint64_t length = 0;
        if (!WholeFileRange(location, &start, &length)) {
            return -1;
        }
        const int32_t local = Korvanta::Streaming::IsRangeLocal(location.m_storage, start, length) ? 1 : 0;
        if (local != 1 || location.m_block.m_deltaFlag == 0) {
            return local;
        }
        if (LocateDeltaBase(&location, name) != 1) {
            return -1;
        }
    }
    return -1;
}

// The synchronous form walks the chain here and returns after its last level. The asynchronous
// form returns once the first level is queued; how later levels end is seen only in
// callback->m_success.
bool MakeFileChainLocal(bool synchronous, const FileLocation& start, const char* name, RangeStatus* status,
                        CompletionCallback* callback, int32_t priority) {
    if (!synchronous) {
        if (callback == nullptr) {
            return false;
        }
        // Taken before the first request, so the callback cannot finish between two levels. It is
        // given back even when Request returns false, because the level's OnComplete still runs.
        callback->AddRef();  // the chain's reference
        auto* level = new DeltaCompletionCallback(start, name, callback, priority);
        return level->Request();
    }
    FileLocation location = start;
    for (size_t depth = 0; depth <= kMaxPatchChainDepth; ++depth) {
        uint64_t offset = 0;
        uint64_t length = 0;
        if (!WholeFileRange(location, &offset, &length)) {
            return false;
        }
        const bool made =
            Korvanta::Streaming::MakeRangeLocalSync(location.m_storage, offset, length, status, priority);
        // The call can return true and still report missing bytes in status. The walk stops there
        // with the call's own result, so a caller that passes a status has to look at its outcome
        // too.
        if (!made || (status != nullptr && status->m_outcome == Korvanta::Streaming::kRangeMissing)) {
            return made;
        }
        // 0 means no further base, so the whole chain has been fetched; 1 means location was moved
        // to the base for the next pass; other values are a failed lookup.
        switch (LocateDeltaBase(&location, name)) {
            case 0:
                return true;
            case 1:
                break;
            default:
                return false;
        }
    }
    return false;
}

}  // namespace System_Vessa

using System_Vessa::LocalityHelper;

bool IsLogicalLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length) {
    System_Vessa::IsLogicalLocalHelper helper(archive, name, offset, length);
    return helper.Run();
}

// A handle without a record counts as local here, while MakeLogicalLocal returns false for it.
// Both test it first because the handle's source reads through file->m_record.
bool IsLogicalLocal(HArcFile* file, uint64_t offset, uint64_t length) {
    if (file == nullptr || file->m_record == nullptr) {
        return true;
    }
    System_Vessa::IsLogicalLocalHelper helper(file, offset, length);
    return helper.Run();
}

// Adds to *local and *total instead of setting them, so the caller initialises both and can sum
// several ranges. With a null argument they keep their values.
void GetIsLogicalLocalAmount(HArcFile* file, uint64_t offset, uint64_t length, uint64_t* local,
                             uint64_t* total) {
    if (file == nullptr || file->m_record == nullptr || local == nullptr || total == nullptr) {
        return;
    }
    System_Vessa::GetIsLogicalLocalAmountHelper helper(file, offset, length, local, total);
    helper.Run();
}

void GetIsLogicalLocalAmount(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                             uint64_t* local, uint64_t* total) {
    if (local == nullptr || total == nullptr) {
        return;
    }
    System_Vessa::GetIsLogicalLocalAmountHelper helper(archive, name, offset, length, local, total);
    helper.Run();
}

bool MakeLogicalLocal(HArcFile* file, uint64_t offset, uint64_t length, bool synchronous,
                      Korvanta::Streaming::RangeStatus* status,
                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    if (file == nullptr || file->m_record == nullptr) {
        return false;
    }
    // The braced values fill Request in the order its fields are declared, so reordering those
    // fields changes what is passed here.
    System_Vessa::MakeLogicalLocalHelper helper(file, offset, length,
                                                {synchronous, status, callback, priority});
    return helper.Run();
}

bool MakeLogicalLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                      bool synchronous, Korvanta::Streaming::RangeStatus* status,
                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    System_Vessa::MakeLogicalLocalHelper helper(archive, name, offset, length,
                                                {synchronous, status, callback, priority});
    return helper.Run();
}

// Without streaming the answer is 1 before the name is looked up, even for a file that does not
// exist; with streaming that file gives -1.
int32_t ArcFileCheckLocal(ArchiveHandle archive, const char* name) {
    if (!Korvanta::Streaming::IsStreamingInitialized()) {
        return 1;
    }
    return System_Vessa::IsChainLocal(archive, name);
}

int32_t ArcFileCheckLocalByArchiveName(const char* name, const char* archiveName) {
    if (!Korvanta::Streaming::IsStreamingInitialized()) {
        return 1;
    }
    const ArchiveHandle archive = FindArchiveByName(archiveName, "");
    // An archive that is not found must be caught here, since passing 0 on would search any
    // archive instead.
    return archive == 0 ? 1 : System_Vessa::IsChainLocal(archive, name);
}

int32_t ArcFileCheckLocalInAnyArchive(const char* name) {
    return ArcFileCheckLocal(0, name);
}

int32_t ArcFileCheckHandleLocal(HArcFile* file, bool ownBytesOnly) {
    FileLocation location;
    if (!System_Vessa::DescribeFileLocality(file, &location)) {
        return 1;
    }
    // A delta file needs its bases to be readable, so the whole chain is tested unless the caller
    // asks for this file's own bytes alone.
    if (location.m_block.m_deltaFlag != 0 && !ownBytesOnly) {
        return System_Vessa::IsChainLocal(location.m_archive, file->m_record->m_name);
    }
    if (HArcFileAccessors::GetArchiveStorageEntry(file) != nullptr) {
        uint64_t start = 0;
        uint64_t length = 0;
        return System_Vessa::WholeFileRange(location, &start, &length) &&
                       Korvanta::Streaming::IsRangeLocal(location.m_storage, start, length)
                   ? 1
                   : 0;
    }
    // With no archive storage behind it, the file has a handle of its own and its data starts at
    // offset 0 there.
    if (Korvanta::File::FileHandle* own = file->m_record->m_fileHandle) {
        return Korvanta::Streaming::IsRangeLocal(own, 0, file->m_record->m_block.m_storedSize) ? 1 : 0;
    }
    return 1;
}

bool ArcFileMakeHandleLocal(HArcFile* file, bool synchronous, Korvanta::Streaming::RangeStatus* status,
                            Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    FileLocation location;
    // Nothing to fetch counts as success: the file has no known location, no storage or no stored
    // bytes.
    if (!System_Vessa::DescribeFileLocality(file, &location) || location.m_storage == nullptr ||
        location.m_block.m_storedSize == 0) {
        return true;
    }
    return System_Vessa::MakeFileChainLocal(synchronous, location, file->m_record->m_name, status, callback,
                                            priority);
}

bool ArcFileMakeFileLocalByArchiveName(const char* name, const char* archiveName, bool synchronous,
                                       Korvanta::Streaming::RangeStatus* status,
                                       Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    const ArchiveHandle archive = FindArchiveByName(archiveName, "");
    FileLocation location;
    if (archive == 0 || !System_Vessa::Located(archive, name, &location)) {
        return false;
    }
    return System_Vessa::MakeFileChainLocal(synchronous, location, name, status, callback, priority);
}

bool ArcFileMakeFileLocalInAnyArchive(const char* name, bool synchronous,
                                      Korvanta::Streaming::RangeStatus* status,
                                      Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    FileLocation location;
    if (!System_Vessa::Located(0, name, &location)) {
        return false;
    }
    return System_Vessa::MakeFileChainLocal(synchronous, location, name, status, callback, priority);
}

bool ArcFileMakeFileRangeLocal(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                               bool synchronous, Korvanta::Streaming::RangeStatus* status,
                               Korvanta::Streaming::CompletionCallback* callback, int32_t priority) {
    FileLocation location;
    if (!System_Vessa::Located(archive, name, &location)) {
        return false;
    }
    // For a delta file the offset and length are not used: the file and its bases are fetched
    // whole.
    if (location.m_block.m_deltaFlag != 0) {
        return System_Vessa::MakeFileChainLocal(synchronous, location, name, status, callback, priority);
    }
    const uint64_t stored = location.m_block.m_storedSize;
    // Offsets here count stored bytes, not unpacked ones. This test also keeps the subtraction
    // below from wrapping: with 1000 bytes stored, offset 900 and length 200 are cut to length
    // 100.
    if (offset >= stored) {
        return true;
    }
    length = std::min(length, stored - offset);
    uint64_t position = 0;
    uint64_t footprint = 0;
    System_Vessa::ArchiveGeometry geometry;
    System_Vessa::StorageRanges ranges;
    if (!System_Vessa::WholeFileRange(location, &position, &footprint) ||
        !System_Vessa::GetArchiveGeometry(location.m_archive, &geometry) ||
        !System_Vessa::CoverStoredRange(position, stored, geometry.m_chunkSize, offset, length, &ranges)) {
        return false;
    }
    if (!synchronous && callback == nullptr) {
        return false;
    }
    bool made = true;
    // Slot 0 holds the stored bytes and slot 1 their chunk digests. An empty slot is skipped, and
    // a failed request for the first leaves the second unasked.
    for (int i = 0; i < 2 && made; ++i) {
        if (ranges.m_length[i] == 0) {
            continue;
        }
        made = synchronous ? Korvanta::Streaming::MakeRangeLocalSync(location.m_storage, ranges.m_start[i],
                                                                     ranges.m_length[i], status, priority)
                           : Korvanta::Streaming::MakeRangeLocalAsync(location.m_storage, ranges.m_start[i],
                                                                      ranges.m_length[i], callback, priority);
    }
    return made;
}
