// The attribute layer's operations: the state made at Open, the update step
// after every read and write beneath, the catch-up of reads that start past
// the hashed prefix, and the partial states kept across opens.
#include "archive/filelayers/AttributeLayer.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/hash/Checksums.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// Keeps a running digest of a file beside its I/O: each operation passes its request down first,
// or last for Close, and the digest follows the bytes that moved. Open attaches a state to the
// record and picks one update and one finish routine for it. Read and Write feed UpdateStep, which
// alone advances the hashed prefix and runs the finish when the prefix reaches the file size. For
// signed files opened for reading, Close can park an unfinished state in the archive and a later
// Open of the same block resumes it. That shared list is touched only under the archive's lock.
void UpdateCRC32(AttributeState* state, const uint8_t* data, size_t length) {
    state->m_crc32 = Korvanta::Hash::CRC32(data, length, state->m_crc32);
}

void UpdateMD5(AttributeState* state, const uint8_t* data, size_t length) {
    Korvanta::Hash::MD5Update(&state->m_md5, data, length);
}

void UpdateBoth(AttributeState* state, const uint8_t* data, size_t length) {
    UpdateCRC32(state, data, length);
    UpdateMD5(state, data, length);
}

// While the switch is null, a signed file takes the ordinary checksum path in StartState, and
// Close keeps no partial state.
bool IsSwitchOn() {
    return GetAttributeStateSwitch() != nullptr;
}

// Takes back the state a partial read of the same block left, if any.
void RestoreSavedState(AttributeState* state, FileRecord* record) {
    // The archive must not be null here; StartState has checked it before calling.
    ArchiveRecord* archive = record->m_archive;
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
    auto& saved = archive->m_digestStates;
    // Several closes of one block can each leave an entry. The first match is taken and removed,
    // so one saved state resumes at most one open.
    auto found = std::find_if(saved.begin(), saved.end(), [record](const SavedDigestState& entry) {
        return entry.m_blockIndex == record->m_blockIndex && entry.m_state;
    });
    if (found == saved.end()) {
        return;
    }
    const AttributeState* old = found->m_state.Get();
    // Only the digest progress is copied. The file size and the routines stay those of the new
    // open, and the copies must precede the erase, which ends the entry that old points into.
    state->m_hashedLength = old->m_hashedLength;
    state->m_md5 = old->m_md5;
    state->m_crc32 = old->m_crc32;
    saved.erase(found);
}

void StartState(AttributeState* state, FileRecord* record, uint32_t openFlags) {
    ArchiveRecord* archive = record->m_archive;
    // A signature is checked only for an open without the read-write flag; such an open of a
    // signed file otherwise computes checksums like an unsigned one.
    if (archive != nullptr && record->m_block.m_signatureFlag != 0 && IsSwitchOn() &&
        (openFlags & kOpenFileReadWrite) == 0) {
        Korvanta::Hash::MD5Init(&state->m_md5);
        state->m_update = UpdateMD5;
        state->m_finish = CheckSignature;
        state->m_keepsPartial = 1;
        {
            // The signature lookup expects its caller to hold the archive lock. It writes into the
            // record's own MD5 field, which CheckSignature later compares with the computed
            // digest.
            std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
            FindFileSignature(archive, record->m_name, record->m_block.m_md5);
        }
        // This has to follow MD5Init, since a restored context replaces the fresh one.
        RestoreSavedState(state, record);
        return;
    }
    // A file outside any archive gets no checksums. With neither flag set m_update stays null, and
    // UpdateStep then returns at once for every request.
    const uint32_t checksums = archive != nullptr ? archive->m_checksumFlags : 0;
    const bool crc = (checksums & kChecksumCRC32) != 0;
    const bool md5 = (checksums & kChecksumMD5) != 0;
    state->m_crc32 = 0;
    if (md5) {
        Korvanta::Hash::MD5Init(&state->m_md5);
    }
    if (crc && md5) {
        state->m_update = UpdateBoth;
        state->m_finish = StoreCRC32AndMD5;
    } else if (crc) {
        state->m_update = UpdateCRC32;
        state->m_finish = StoreCRC32;
    } else if (md5) {
        state->m_update = UpdateMD5;
        state->m_finish = StoreMD5;
    }
}

// Only bytes that extend the hashed prefix count. When they complete it the
// finish routine runs first; its false fails the request.
bool UpdateStep(AttributeState* state, FileRecord* record, int64_t offset, const void* data,
                uint32_t amount) {
    if (state == nullptr || state->m_update == nullptr || amount == 0) {
        return true;
    }
    const int64_t end = offset + static_cast<int64_t>(amount);
    // A request starting past the prefix would leave a hole, and one ending inside it brings
    // nothing new. Both succeed without touching the digest.
    if (offset > state->m_hashedLength || end <= state->m_hashedLength) {
        return true;
    }
    // With a prefix of 1000, a request at 800 for 500 bytes ends at 1300: part is 300, and hashing
    // starts 200 bytes into the data.
    const int64_t part = end - state->m_hashedLength;
    state->m_update(state, static_cast<const uint8_t*>(data) + (state->m_hashedLength - offset),
                    static_cast<size_t>(part));
    bool ok = true;
    // The finish runs before m_hashedLength moves, because CheckSignature reads a length of 0
    // there as the whole file having come in one request.
    if (state->m_hashedLength + part == state->m_fileSize && state->m_finish != nullptr) {
        ok = state->m_finish(state, record);
        // After a restart the prefix must stay at 0 to match the fresh MD5 context, so this
        // returns before the addition below.
        if (state->m_restarted != 0) {
            state->m_restarted = 0;
            return false;
        }
    }
    state->m_hashedLength += part;
    return ok;
}

// Hashes the bytes between the prefix and a read that starts beyond it, in
// small reads beneath, unless the gap is large in itself and in the file.
bool CatchUp(const IOLayer* node, AttributeState* state, FileRecord* record, int64_t offset, bool* skip) {
    *skip = false;
    const int64_t gap = offset - state->m_hashedLength;
    if (gap <= 0) {
        return true;
    }
    // In a file of 40000 bytes, a gap of 5000 exceeds both 1024 and 4000 and is skipped; a gap of
    // 3000 is read in pieces of 1024, 1024 and 952.
    if (gap > kAttributeCatchUpPiece && gap > state->m_fileSize / 10) {
        *skip = true;
        return true;
    }
    uint8_t piece[kAttributeCatchUpPiece];
    while (state->m_hashedLength < offset) {
        // PassDown enters the layers beneath this one, so these reads do not come back through
        // Read and start another catch-up.
        const int64_t start = state->m_hashedLength;
        IORequest read{};
        read.m_code = kIORead;
        read.m_record = record;
        read.m_buffer = piece;
        read.m_offset = start;
        read.m_count = static_cast<uint32_t>(std::min<int64_t>(kAttributeCatchUpPiece, offset - start));
        // A read that yields nothing counts as a failure; otherwise the loop would repeat the same
        // offset forever.
        if (!PassDown(node, &read) || read.m_count == 0) {
            return false;
        }
        const uint32_t got = static_cast<uint32_t>(std::min<int64_t>(read.m_count, offset - start));
        if (!UpdateStep(state, record, start, piece, got) || state->m_hashedLength == start) {
            return false;
        }
    }
    return true;
}

// Open's request cannot serve for this, so a new one carries the close code. It goes to the layers
// beneath only, as no state is attached yet.
bool CloseBeneath(const IOLayer* node, FileRecord* record) {
    IORequest close{};
    close.m_code = kIOClose;
    close.m_record = record;
    return PassDown(node, &close);
}

bool Open(const IOLayer* node, IORequest* request) {
    if (!PassDown(node, request)) {
        return false;
    }
    FileRecord* record = request->m_record;
    AttributeState* state = NewAttributeState();
    if (state == nullptr) {
        // The layers beneath opened: they give back what they took.
        CloseBeneath(node, record);
        return false;
    }
    // The request's block entry, when there is one, takes precedence over the record's copy. The
    // size must be set before any request reaches UpdateStep, which compares the prefix with it.
    state->m_fileSize = static_cast<int64_t>(
        request->m_blockEntry != nullptr ? request->m_blockEntry->m_fileSize : record->m_block.m_fileSize);
    StartState(state, record, request->m_mode);
    record->m_attributeState = state;
    return true;
}

bool Close(const IOLayer* node, IORequest* request) {
    FileRecord* record = request->m_record;
    AttributeState* state = record->m_attributeState;
    // The record lets go of the state first, so from here on exactly one owner remains: the
    // archive's list or this function.
    record->m_attributeState = nullptr;
    if (state != nullptr) {
        ArchiveRecord* archive = record->m_archive;
        // A prefix of 0 holds nothing worth resuming, and one that reached the file size has
        // already had its finish routine run.
        const bool partial = state->m_hashedLength > 0 && state->m_hashedLength < state->m_fileSize;
        if (archive != nullptr && partial && state->m_keepsPartial != 0 && IsSwitchOn()) {
            std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(archive->m_lock);
            SavedDigestState saved;
            saved.m_blockIndex = record->m_blockIndex;
            // The saved entry takes over the state together with the routine that frees it, so it
            // must not be freed here as well.
            saved.m_state.Reset(state, FreeAttributeState);
            archive->m_digestStates.push_back(std::move(saved));
        } else {
            FreeAttributeState(state);
        }
    }
    return PassDown(node, request);
}

bool Read(const IOLayer* node, IORequest* request) {
    // Offset and buffer are taken before the request goes down, so hashing does not depend on what
    // the layers leave in them. The count is read afterwards, from the completed request.
    const int64_t offset = request->m_offset;
    void* buffer = request->m_buffer;
    if (!PassDown(node, request)) {
        return false;
    }
    FileRecord* record = request->m_record;
    AttributeState* state = record->m_attributeState;
    if (state == nullptr || state->m_update == nullptr) {
        return true;
    }
    // The catch-up reads move the record's position; the caller's read
    // left it where it wants it.
    const int64_t position = record->m_position;
    bool skip = false;
    const bool caughtUp = CatchUp(node, state, record, offset, &skip);
    // The position is put back even when the catch-up failed.
    record->m_position = position;
    if (!caughtUp) {
        return false;
    }
    // A false from the signature check fails the read, although the layers beneath had completed
    // it.
    return skip || UpdateStep(state, record, offset, buffer, request->m_count);
}

bool Write(const IOLayer* node, IORequest* request) {
    const int64_t offset = request->m_offset;
    const void* buffer = request->m_buffer;
    const uint32_t amount = request->m_count;
    if (!PassDown(node, request)) {
        return false;
    }
    FileRecord* record = request->m_record;
    // Writes have no catch-up: one that starts beyond the prefix leaves the digest as it was.
    return UpdateStep(record->m_attributeState, record, offset, buffer, amount);
}

bool SetSize(const IOLayer* node, IORequest* request) {
    const int64_t size = request->m_offset;
    if (!PassDown(node, request)) {
        return false;
    }
    // Moves the point where the digests complete, and only once the layers beneath have accepted
    // the size.
    if (AttributeState* state = request->m_record->m_attributeState) {
        state->m_fileSize = size;
    }
    return true;
}

}  // namespace

AttributeState* NewAttributeState() {
    void* block = Korvanta::Memory::Allocate(sizeof(AttributeState), Korvanta::Memory::kZeroFill, __FILE__,
                                             __LINE__, "AttributeState");
    return block != nullptr ? new (block) AttributeState{} : nullptr;
}

// The state was built by placement new in the core allocator's memory, so the destructor is called
// by hand and plain delete must not be used. Null is accepted.
void FreeAttributeState(AttributeState* state) {
    if (state != nullptr) {
        state->~AttributeState();
        Korvanta::Memory::Free(state);
    }
}

// clang-format off
constinit const IOLayer AttributeLayer::kTemplate = MakeIOLayer(kLayerAttribute, {
    {kIOOpen, Open},
    {kIOClose, Close},
    {kIORead, Read},
    {kIOWrite, Write},
    {kIOSetSize, SetSize},
});
// clang-format on

}  // namespace System_Vessa
