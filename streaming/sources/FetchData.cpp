// The piece loop of streamed reads and the two remote reads: whole blocks
// straight into the caller's buffer, part blocks through a pool slot.
#include "streaming/sources/FetchData.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/error/ErrorCodes.h"
#include "core/error/ErrorState.h"
#include "core/string/Printf.h"
#include "streaming/queue/StorageEntry.h"

namespace Korvanta::Storage {

namespace {

// Serves a byte range of an entry piece by piece, from the local store, from blocks already
// downloaded or from the network. For each piece, FetchData relies on a missing extent found by
// ComputeChunk and lets ClassifyChunk cut the request against it. Bytes read from the network go
// to the caller and also towards the store, through pool slots or by a direct write. The storage
// mutex is taken for short steps only and released before a network read starts.
constexpr int32_t kFetchErrorCode = 104;

void PushFetchError(const char* format, int64_t offset, int64_t length) {
    // The casts make the arguments match %lld whatever type int64_t is on the platform. The
    // invalid-state format uses only the first argument.
    char message[String::kPrintf1024Size];
    String::SPrintf1024(message, format, "FetchData", static_cast<long long>(offset),
                        static_cast<long long>(length));
    File::PushError(kFetchErrorCode, message, File::kOriginArchive);
}

// A block larger than a pool slot cannot be staged for the storage thread.
bool FitsPool(const StorageEntry* entry) {
    // The lower bound also protects the divisions by m_blockSize in the remote reads.
    return entry->m_blockSize > 0 && entry->m_blockSize <= BlockPool::Instance().SlotSize();
}

}  // namespace

// Starts with the whole request as the run and lets the store and the optional second source
// narrow it to the next missing extent. It takes no lock itself; FetchData holds the storage mutex
// around it.
bool ComputeChunk(StorageEntry* entry, int64_t offset, int64_t length, StorageRange& run) {
    run = StorageRange{};
    run.m_reachesEnd = false;
    if (entry->m_backingStore == nullptr) {
        return false;
    }
    run.m_offset = offset;
    run.m_length = length;
    entry->m_backingStore->SkipLocalPrefix(run);
    if (entry->m_secondSource != nullptr) {
        // The cap keeps a source that goes on answering true from holding the loop, and with it
        // the caller's mutex, forever.
        for (int32_t tries = 0; tries < 64 && entry->m_secondSource->SkipLocalPrefix(run); ++tries) {
        }
    }
    entry->m_backingStore->GetMissingExtent(run);
    if (entry->m_secondSource != nullptr) {
        entry->m_secondSource->GetMissingExtent(run);
    }
    entry->m_backingStore->AlignRange(run);
    // Taken after the alignment, which can carry the end of the run past the end of the request,
    // hence the comparison with >=.
    run.m_reachesEnd = run.m_offset + run.m_length >= offset + length;
    return run.m_reachesEnd;
}

// Cuts the next piece off the front of the request. With 1000-byte blocks, a run from 2000 to 5000
// and a request from 500 to 4700, successive calls give 500 to 2000 local, 2000 to 4000 aligned,
// and 4000 to 4700 unaligned because less than a block is left.
void ClassifyChunk(ChunkPiece& piece, int64_t offset, int64_t length, const StorageRange& run) {
    piece.m_offset = offset;
    piece.m_length = length;
    const int64_t blockSize = piece.m_blockSize > 0 ? piece.m_blockSize : 1;
    if (offset < run.m_offset) {
        piece.m_kind = ChunkKind::kLocal;
        piece.m_length = std::min(length, run.m_offset - offset);
        return;
    }
    if (run.m_length == 0 || offset >= run.m_offset + run.m_length) {
        // Nothing is missing from here on within what was computed.
        piece.m_kind = ChunkKind::kLocal;
        return;
    }
    piece.m_length = std::min(length, run.m_offset + run.m_length - offset);
    if (offset % blockSize == 0 && piece.m_length >= blockSize) {
        piece.m_kind = ChunkKind::kRemoteAligned;
        piece.m_length = piece.m_length / blockSize * blockSize;
    } else {
        piece.m_kind = ChunkKind::kRemoteUnaligned;
        // Stops at the block's end, so that the next piece starts on a boundary and can be
        // aligned: at offset 1300 with 1000-byte blocks, at most 700 bytes.
        piece.m_length = std::min(piece.m_length, blockSize - offset % blockSize);
    }
}

// Tries the cheapest way first: one run of slots filled during the download. Failing that, it
// downloads into the caller's buffer alone and copies from there into whatever slots are free.
// Once the download has succeeded the answer is true, however the bytes travel on to the store.
bool ReadRemoteAligned(StorageEntry* entry, void* buffer, int64_t offset, uint32_t length) {
    if (entry->m_primarySource == nullptr || !FitsPool(entry)) {
        return false;
    }
    BlockPool& pool = BlockPool::Instance();
    const auto wanted =
        static_cast<uint32_t>((int64_t{length} + entry->m_blockSize - 1) / entry->m_blockSize);
    // Yields 0 when the piece needs more than kPoolMaxRun blocks or no free run is long enough.
    if (const PoolHandle slots = pool.AllocateExact(wanted); slots != 0) {
        // The download fills the slots as it fills the caller's buffer.
        const bool read =
            entry->m_primarySource->ReadMirrored(buffer, pool.GetSlotAddress(slots), offset, length);
        if (read) {
            StorageEntry::QueueWrite(entry, nullptr, offset, length, slots);
        }
        // Gives back only this function's own use; a queued write has its own, so the slots
        // outlive this call until it is done. After a failed read nothing was queued and the slots
        // become free.
        pool.Release(slots);
        return read;
    }
    if (!entry->m_primarySource->Read(buffer, offset, length)) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        const uint32_t rest = length - done;
        const auto blocks =
            static_cast<uint32_t>((int64_t{rest} + entry->m_blockSize - 1) / entry->m_blockSize);
        const PoolHandle handle = pool.AllocateBest(blocks);
        if (handle == 0) {
            // No slot: the bytes go to the store at once, under the write
            // and storage mutexes like every other write of it.
            std::lock_guard<std::mutex> writing(StoreWriteMutex());
            // Always second: code that takes both mutexes has to do so in one order, or two
            // threads can block each other.
            std::lock_guard<std::recursive_mutex> hold(StorageMutex());
            if (entry->m_backingStore != nullptr) {
                entry->m_backingStore->WriteBlocks(bytes + done, offset + done, rest);
            }
            // The direct write covered all the rest, not just one block, so nothing remains to
            // stage.
            break;
        }
        // The final run may have more room than there are bytes left. With 1000-byte blocks, 2500
        // bytes and runs of 2 slots, the parts are 2000 and 500.
        const uint32_t part = static_cast<uint32_t>(
            std::min<int64_t>(rest, int64_t{PoolSlotCount(handle)} * entry->m_blockSize));
        std::memcpy(pool.GetSlotAddress(handle), bytes + done, part);
        StorageEntry::QueueWrite(entry, nullptr, offset + done, part, handle);
        pool.Release(handle);
        done += part;
    }
    return true;
}

// Downloads the range widened by the store's alignment into one slot, copies out the part asked
// for, and queues the whole widened range, so the store receives more than the caller wanted.
bool ReadRemoteUnaligned(StorageEntry* entry, void* buffer, int64_t offset, uint32_t length) {
    if (entry->m_primarySource == nullptr || !FitsPool(entry)) {
        return false;
    }
    StorageRange widened{offset, length, 0, false};
    {
        // The store may be replaced meanwhile by a reopen.
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        if (entry->m_backingStore != nullptr) {
            entry->m_backingStore->AlignRange(widened);
        }
    }
    // Only one slot is allocated below, so the widened range must fit in one block; it must also
    // enclose the request, or the copy would read outside the downloaded bytes.
    if (widened.m_length > entry->m_blockSize || offset < widened.m_offset ||
        offset + length > widened.m_offset + widened.m_length) {
        return false;
    }
    BlockPool& pool = BlockPool::Instance();
    const PoolHandle handle = pool.AllocateBest(1);
    if (handle == 0) {
        return false;
    }
    uint8_t* slot = pool.GetSlotAddress(handle);
    if (!entry->m_primarySource->Read(slot, widened.m_offset, widened.m_length)) {
        pool.Release(handle);
        return false;
    }
    // For a request at 1300 widened to start at 1000, the copy begins 300 bytes into the slot. It
    // has to come before the release, after which the slot may be handed out again.
    std::memcpy(buffer, slot + (offset - widened.m_offset), length);
    StorageEntry::QueueWriteLocked(entry, nullptr, handle, widened.m_offset, widened.m_length);
    pool.Release(handle);
    return true;
}

// Cuts *length to the entry's end: 4000 bytes asked at 9000 of 10000 become 1000. An offset at or
// past the end fails, even for zero bytes. On false, the buffer may already hold the pieces read
// before the failure.
bool FetchData(StorageEntry* entry, int64_t offset, int64_t* length, void* buffer) {
    if (buffer == nullptr || entry == nullptr || length == nullptr || offset < 0 || *length < 0 ||
        offset >= entry->m_dataSize) {
        return false;
    }
    *length = std::min(*length, entry->m_dataSize - offset);
    bool stored = false;
    {
        std::lock_guard<std::recursive_mutex> hold(StorageMutex());
        stored = entry->m_backingStore != nullptr;
    }
    if (!stored) {
        return entry->m_primarySource != nullptr && entry->m_primarySource->Read(buffer, offset, *length);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    int64_t remaining = *length;
    int64_t current = offset;
    // This run ends at -1, before any valid offset, so the first pass computes a real one.
    StorageRange run{-1, 0, 0, false};
    while (remaining > 0) {
        // Several pieces can be cut from one run; a new one is computed only when the position has
        // passed its end.
        if (current >= run.m_offset + run.m_length) {
            // The storage thread sets bits under the mutex.
            std::lock_guard<std::recursive_mutex> hold(StorageMutex());
            ComputeChunk(entry, current, remaining, run);
        }
        ChunkPiece piece;
        piece.m_blockSize = entry->m_blockSize;
        ClassifyChunk(piece, current, remaining, run);
        const char* failure = nullptr;
        // One network request never exceeds what a 32-bit count can say.
        piece.m_length =
            std::min<int64_t>(piece.m_length, INT32_MAX / entry->m_blockSize * entry->m_blockSize);
        switch (piece.m_kind) {
            case ChunkKind::kLocal:
                // Through the entry, under the storage mutex: a reopen may
                // replace the store between two pieces.
                if (!entry->Read(bytes + done, piece.m_offset, piece.m_length)) {
                    failure = "%s - fail to fetch local data: offset %lld amount %lld";
                }
                break;
            case ChunkKind::kRemoteUnaligned:
            case ChunkKind::kRemoteAligned: {
                // What was downloaded already (waiting for the storage
                // thread, or fetched ahead) first; the rest from the network.
                auto count = static_cast<uint32_t>(piece.m_length);
                const bool aligned = piece.m_kind == ChunkKind::kRemoteAligned;
                // The order matters: each source is asked only if the one before had nothing. The
                // first two get a pointer to the count because they may deliver less than the
                // piece.
                if (!entry->TakeDownloaded(bytes + done, piece.m_offset, &count) &&
                    !entry->m_readAhead.Take(bytes + done, piece.m_offset, &count) &&
                    !(aligned ? ReadRemoteAligned(entry, bytes + done, piece.m_offset, count)
                              : ReadRemoteUnaligned(entry, bytes + done, piece.m_offset, count))) {
                    failure = aligned ? "%s - fail to fetch remote aligned data: offset %lld amount %lld"
                                      : "%s - fail to fetch remote unaligned data: offset %lld amount %lld";
                    break;
                }
                // Advances by what was delivered; a remainder is classified again on the next
                // pass.
                piece.m_length = count;
                entry->m_readAhead.Follow(entry, piece.m_offset, piece.m_offset + count, *length);
                break;
            }
            default:
                failure = "%s - invalid chunk state";
                break;
        }
        // A piece without length counts as a failure, since the position would not move and the
        // loop would never end.
        if (failure != nullptr || piece.m_length <= 0) {
            PushFetchError(failure != nullptr ? failure : "%s - invalid chunk state", piece.m_offset,
                           piece.m_length);
            return false;
        }
        // The three move together, so current stays offset + done and remaining stays *length -
        // done.
        current += piece.m_length;
        done += piece.m_length;
        remaining -= piece.m_length;
    }
    return true;
}

}  // namespace Korvanta::Storage
