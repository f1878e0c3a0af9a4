// The common walk of the locality helpers and the three helpers: present,
// how much is present, and make present (waiting, or with a continuation
// when the sector offset table must be fetched before the range is known).
#include <algorithm>

#include "archive/locality/LocalityHelper.h"
#include "archive/locality/PhysicalRanges.h"
#include "archive/tables/BlockFlags.h"
#include "core/file/StreamingServices.h"

namespace System_Vessa {
namespace {

using Korvanta::Streaming::CompletionCallback;

// The caller's callback and a helper copy that finishes the work once the
// sector offset table is local.
class MakeLogicalLocalCallback : public CompletionCallback {
public:
    // The reference keeps the caller's callback from finishing when Run gives up its own, as the
    // table is then still on its way and the real range has not been asked for.
    MakeLogicalLocalCallback(std::unique_ptr<MakeLogicalLocalHelper> copy, CompletionCallback* caller)
        : m_copy(std::move(copy)), m_caller(caller) {
        m_caller->AddRef();
    }
    // Runs when the table requests are done. Success is passed on before Continue, because the
    // fetches that Continue starts report to the same caller callback. If the table did not
    // arrive, Continue is skipped and the caller sees the failure.
    void OnComplete() override {
        m_caller->m_success = m_success.load();
        if (m_success.load() != 0 && !m_copy->Continue()) {
            m_caller->m_success = 0;
        }
        // The member is read before the delete, and the caller is released last, so the helper
        // copy is already gone when the caller's callback finishes.
        CompletionCallback* caller = m_caller;
        delete this;
        caller->Release();
    }

private:
    std::unique_ptr<MakeLogicalLocalHelper> m_copy;
    CompletionCallback* m_caller;
};

}  // namespace

// Puts m_entry, the copy taken at construction, into the location, so the position comes from the
// same block entry that Run made its choices by.
bool LocalityHelper::Position(uint64_t* position) {
    uint64_t length = 0;
    FileLocation location = m_source->GetFileInfo();
    location.m_block = m_entry;
    return WholeFileRange(location, position, &length);
}

// Expects m_offset and m_length to count stored bytes already: either the span call has mapped
// them, or the file is stored without blocks and both counts are the same.
bool LocalityHelper::RequestedStorageRanges(StorageRanges* ranges) {
    uint64_t position = 0;
    ArchiveGeometry geometry;
    return Position(&position) && GetArchiveGeometry(m_source->GetArchiveHandle(), &geometry) &&
           CoverStoredRange(position, m_entry.m_storedSize, geometry.m_chunkSize, m_offset, m_length, ranges);
}

// Picks one handler by file kind. Delta files go first because their bytes depend on other files;
// a request for exactly the whole file comes next, as it needs no sector mapping.
bool LocalityHelper::Run() {
    if (m_source == nullptr || !m_source->Valid()) {
        return false;
    }
    if (m_entry.m_deltaFlag != 0) {
        return OnDeltaFile();
    }
    if (m_offset == 0 && m_length == m_entry.m_fileSize) {
        return OnWholeFile();
    }
    if ((m_entry.m_flags & kBlockStorageMask) != 0) {
        // On success the span call replaces the logical range with the stored one, in place. When
        // it fails, OnMapFailed may take the work over and return true, and OnRange still runs
        // afterwards.
        if (!m_source->GetPhysicalAddressSpan(&m_offset, &m_length) && !OnMapFailed()) {
            return false;
        }
    } else {
        if (m_offset >= m_entry.m_fileSize) {
            return OnPastEnd();
        }
        // Cuts the range at the file's end: for a 1000-byte file, offset 900 and length 200 become
        // length 100. The test above keeps the subtraction from wrapping.
        m_length = std::min(m_length, m_entry.m_fileSize - m_offset);
    }
    return OnRange();
}

// Only 1 counts as local, so a chain that cannot be followed (-1) gives false, like one that is
// not local.
bool IsLogicalLocalHelper::OnDeltaFile() {
    return IsChainLocal(m_source->GetArchiveHandle(), m_source->GetFileName()) == 1;
}

bool IsLogicalLocalHelper::OnRange() {
    Korvanta::File::FileHandle* archiveStorage = m_source->GetArchiveStorageEntry();
    if (archiveStorage == nullptr) {
        // Without archive storage the range is tested in the file's own handle, and with neither
        // there is nothing to stream, so it counts as local.
        Korvanta::File::FileHandle* own = m_source->GetFileStorageEntry();
        return own == nullptr || Korvanta::Streaming::IsRangeLocal(own, m_offset, m_length);
    }
    StorageRanges ranges;
    if (!RequestedStorageRanges(&ranges)) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (ranges.m_length[i] != 0 &&
            !Korvanta::Streaming::IsRangeLocal(archiveStorage, ranges.m_start[i], ranges.m_length[i])) {
            return false;
        }
    }
    return true;
}

// Starts from fully local, which stands when there is neither handle. Both counters are added to:
// 100 local bytes of 300, then 200 of 200, turn zeros into 300 and 500. If the position is
// unknown, neither changes.
bool GetIsLogicalLocalAmountHelper::Count() {
    uint64_t local = m_length;
    uint64_t position = 0;
    if (Korvanta::File::FileHandle* archiveStorage = m_source->GetArchiveStorageEntry()) {
        if (!Position(&position)) {
            return false;
        }
        local = Korvanta::Streaming::GetLocalBytesInRange(archiveStorage, position + m_offset, m_length);
    } else if (Korvanta::File::FileHandle* own = m_source->GetFileStorageEntry()) {
        local = Korvanta::Streaming::GetLocalBytesInRange(own, m_offset, m_length);
    }
    // A store that does not stream the file has all of it.
    if (local == Korvanta::Streaming::kNotStreamed) {
        local = m_length;
    }
    *m_local += local;
    *m_total += m_length;
    return true;
}

MakeLogicalLocalHelper::MakeLogicalLocalHelper(std::unique_ptr<Source> source, uint64_t offset,
                                               uint64_t length, const Request& request)
    : LocalityHelper(std::move(source), offset, length), m_request(request) {
    // A waiting request may read the sector table from storage during mapping. Otherwise
    // m_localOnly keeps the value the source came with, which Detach copies from the original.
    if (m_source != nullptr && m_request.m_synchronous) {
        m_source->m_localOnly = false;
    }
}

MakeLogicalLocalHelper::MakeLogicalLocalHelper(HArcFile* file, uint64_t offset, uint64_t length,
                                               const Request& request)
    : LocalityHelper(file, offset, length), m_request(request) {
    m_source->m_localOnly = !m_request.m_synchronous;
}

MakeLogicalLocalHelper::MakeLogicalLocalHelper(ArchiveHandle archive, const char* name, uint64_t offset,
                                               uint64_t length, const Request& request)
    : LocalityHelper(archive, name, offset, length), m_request(request) {
    m_source->m_localOnly = !m_request.m_synchronous;
}

// The extra reference keeps the callback from finishing between two requests, and its release lets
// the callback finish when nothing had to be fetched. A failure is written before Release because
// that may be the last moment the callback exists.
bool MakeLogicalLocalHelper::Run() {
    CompletionCallback* callback = m_request.m_synchronous ? nullptr : m_request.m_callback;
    if (callback != nullptr) {
        callback->AddRef();
    }
    const bool result = LocalityHelper::Run();
    if (callback != nullptr) {
        if (!result) {
            callback->m_success = 0;
        }
        callback->Release();
    }
    return result;
}

bool MakeLogicalLocalHelper::Fetch(uint64_t start, uint64_t length, CompletionCallback* callback) {
    Korvanta::File::FileHandle* storage = m_source->GetArchiveStorageEntry();
    if (m_request.m_synchronous) {
        return Korvanta::Streaming::MakeRangeLocalSync(storage, start, length, m_request.m_status,
                                                       m_request.m_priority);
    }
    return Korvanta::Streaming::MakeRangeLocalAsync(storage, start, length, callback, m_request.m_priority);
}

// OnMapFailed moves the work to a continuation and resets m_source, yet Run still comes here, so a
// null source means success.
bool MakeLogicalLocalHelper::OnRange() {
    if (m_source == nullptr) {
        return true;  // a continuation has the work
    }
    StorageRanges ranges;
    if (!RequestedStorageRanges(&ranges)) {
        return false;
    }
    if (ranges.m_length[0] != 0 && !Fetch(ranges.m_start[0], ranges.m_length[0], m_request.m_callback)) {
        return false;
    }
    return ranges.m_length[1] == 0 || Fetch(ranges.m_start[1], ranges.m_length[1], m_request.m_callback);
}

// The range switches from unpacked to stored size, and Run has made sure the offset is 0: a
// 1000-byte file packed into 400 bytes is fetched as 0 to 400.
bool MakeLogicalLocalHelper::OnWholeFile() {
    m_length = m_entry.m_storedSize;
    return OnRange();
}

bool MakeLogicalLocalHelper::OnPastEnd() {
    if (!m_request.m_synchronous && m_request.m_callback != nullptr) {
        m_request.m_callback->m_success = 1;
    }
    return true;
}

bool MakeLogicalLocalHelper::OnDeltaFile() {
    return MakeFileChainLocal(m_request.m_synchronous, m_source->GetFileInfo(), m_source->GetFileName(),
                              m_request.m_status, m_request.m_callback, m_request.m_priority);
}

// Fetches the sector offset table first when it is not local, and leaves the range itself to a
// continuation. A waiting request, or one without a callback, has no continuation to use and
// simply fails.
bool MakeLogicalLocalHelper::OnMapFailed() {
    if (m_request.m_synchronous || m_request.m_callback == nullptr) {
        return false;
    }
    uint64_t position = 0;
    ArchiveGeometry geometry;
    if (!Position(&position) || !GetArchiveGeometry(m_source->GetArchiveHandle(), &geometry) ||
        geometry.m_sectorSize == 0) {
        return false;
    }
    Korvanta::File::FileHandle* storage = m_source->GetArchiveStorageEntry();
    std::unique_ptr<Source> detached = m_source->Detach();
    if (detached == nullptr) {
        return false;
    }
    // The copy keeps the logical range; the table is what is fetched now.
    auto copy = std::make_unique<MakeLogicalLocalHelper>(std::move(detached), m_offset, m_length, m_request);
    // Position, geometry and storage had to be read above, since the source is gone from here on.
    m_source.reset();
    auto* continuation = new MakeLogicalLocalCallback(std::move(copy), m_request.m_callback);
    continuation->AddRef();
    // The table's size is an upper estimate in 4-byte entries: 10000 bytes in 4096-byte sectors
    // give 2 * 4 + 12 = 20 bytes.
    const uint64_t table = (m_entry.m_fileSize / geometry.m_sectorSize) * 4 + 12;
    bool queued = true;
    if (geometry.m_chunkSize != 0) {
        // Rounds up to whole chunks at 16 bytes each, so a 20-byte table with 16384-byte chunks
        // needs one digest, read from just behind the stored data.
        const uint64_t digests = 16 * ((table + geometry.m_chunkSize - 1) / geometry.m_chunkSize);
        queued = Korvanta::Streaming::MakeRangeLocalAsync(storage, position + m_entry.m_storedSize, digests,
                                                          continuation, m_request.m_priority);
    }
    if (queued) {
        queued = Korvanta::Streaming::MakeRangeLocalAsync(storage, position, table, continuation,
                                                          m_request.m_priority);
    }
    continuation->Release();
    return queued;
}

// Works once for each copy, since a successful span call overwrites the logical range with the
// stored one.
bool MakeLogicalLocalHelper::Continue() {
    // The continuation runs on a streaming thread: the span may now read the
    // table, which is local.
    if (m_source == nullptr || !m_source->GetPhysicalAddressSpan(&m_offset, &m_length)) {
        return false;
    }
    return OnRange();
}

}  // namespace System_Vessa
