// The validation state's life, its digest table and its sizes. Counts and
// table sizes are 64-bit and checked: they come from an archive.
#include "archive/validation/MD5ValidationState.h"

#include <algorithm>
#include <new>

#include "archive/handles/ArchiveRecord.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

// Creates and destroys the validation state, sizes its digest table and loads that table on
// demand. An empty table means "not loaded": read mode starts that way and fills it from behind
// the stored bytes at the first check, while write mode starts with zeroed digests. The functions
// that change the data or chunk size recompute the chunk count with them, since table bounds and
// the last chunk's index depend on it.
constexpr uint64_t kDigestSize = 16;

// Rounds up without adding to the size first, which could overflow. With 4096-byte chunks, 8192
// bytes give 8191 / 4096 + 1 = 2 and 10000 bytes give 3.
uint64_t ChunkCountOf(int64_t dataSize, uint32_t chunkSize) {
    if (dataSize <= 0 || chunkSize == 0) {
        return 0;
    }
    return (static_cast<uint64_t>(dataSize) - 1) / chunkSize + 1;
}

// The table of count chunks as one read or write can move it.
bool TableBytes(uint64_t count, uint64_t* bytes) {
    // Caps the table at 268435455 chunks, so its byte count fits the 32-bit amount a read entry
    // takes.
    if (count > UINT32_MAX / kDigestSize) {
        return false;
    }
    *bytes = count * kDigestSize;
    return true;
}

// The digests lie behind the stored bytes; both must end inside the archive.
bool TableInsideArchive(const MD5ValidationState* state, uint64_t tableBytes) {
    const ArchiveRecord* archive = state->m_record != nullptr ? state->m_record->m_archive : nullptr;
    if (archive == nullptr) {
        return true;
    }
    // In a writable archive the data may already reach beyond the recorded archive end, so the
    // later of the two is the limit.
    int64_t end = archive->m_archiveEnd;
    if ((archive->m_flags & kArchiveFlagWritable) != 0 && archive->m_dataEnd > end) {
        end = archive->m_dataEnd;
    }
    // The table starts at archive base + file base + data size. Both additions are checked for
    // overflow, and the start is held against the end first so that the final subtraction cannot
    // go negative.
    int64_t tableStart = 0;
    if (state->m_baseOffset < 0 ||
        __builtin_add_overflow(archive->m_baseOffset, state->m_baseOffset, &tableStart) ||
        __builtin_add_overflow(tableStart, state->m_dataSize, &tableStart) || tableStart > end) {
        return false;
    }
    return tableBytes <= static_cast<uint64_t>(end - tableStart);
}

}  // namespace

MD5ValidationState* CreateMD5ValidationState(uint32_t chunkSize, int64_t dataSize, bool writeMode) {
    if (!IsRawChunkSizeAccepted(chunkSize) || dataSize < 0) {
        return nullptr;
    }
    auto* state = new (std::nothrow) MD5ValidationState();
    if (state == nullptr) {
        return nullptr;
    }
    state->m_chunkSize = chunkSize;
    state->m_dataSize = dataSize;
    state->m_writeMode = writeMode ? 1 : 0;
    state->m_chunkCount = ChunkCountOf(dataSize, chunkSize);
    // Zeroed digests stand for chunks not hashed yet; ValidateBlock accepts those in write mode.
    if (writeMode && state->m_chunkCount != 0) {
        uint64_t bytes = 0;
        if (!TableBytes(state->m_chunkCount, &bytes)) {
            delete state;
            return nullptr;
        }
        try {
            state->m_digests.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            delete state;
            return nullptr;
        }
    }
    return state;
}

void DestroyMD5ValidationState(MD5ValidationState* state) {
    delete state;
}

bool InitializeMD5Buffer(MD5ValidationState* state) {
    if (!state->m_digests.empty()) {
        return true;
    }
    uint64_t bytes = 0;
    FileRecord* record = state->m_record;
    if (state->m_chunkCount == 0) {
        return true;  // nothing stored, nothing to check
    }
    if (!TableBytes(state->m_chunkCount, &bytes) || !TableInsideArchive(state, bytes) || record == nullptr ||
        record->m_readEntry == nullptr) {
        return false;
    }
    try {
        state->m_digests.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The offset is the data size relative to the file's window, so the handler's base offset must
    // already be set, as ValidatedRead does.
    auto amount = static_cast<uint32_t>(bytes);
    if (!record->m_readEntry(record->m_ioHandler, state->m_digests.data(),
                             static_cast<uint64_t>(state->m_dataSize), &amount) ||
        amount != bytes) {
        // Clearing the table after a failed or short read keeps "empty means not loaded" true, so
        // the next call tries again instead of checking against zeros.
        std::vector<uint8_t>().swap(state->m_digests);
        return false;
    }
    return true;
}

bool SetMD5DataSize(MD5ValidationState* state, uint64_t size) {
    // In read mode a loaded table belongs to the size it was read for, so the size is then fixed.
    // Write mode may change it, but the table itself is not resized here.
    if ((!state->m_digests.empty() && !state->m_writeMode) || size > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    state->m_dataSize = static_cast<int64_t>(size);
    state->m_chunkCount = ChunkCountOf(state->m_dataSize, state->m_chunkSize);
    return true;
}

bool SetMD5ChunkSize(MD5ValidationState* state, uint32_t chunkSize) {
    // Digests cover chunks of one particular size, so the chunk size can change just while no
    // table exists.
    if (!state->m_digests.empty() || !IsRawChunkSizeAccepted(chunkSize)) {
        return false;
    }
    state->m_chunkSize = chunkSize;
    state->m_chunkCount = ChunkCountOf(state->m_dataSize, chunkSize);
    return true;
}

bool SetMD5ValidatedSize(MD5ValidationState* state, int64_t relativeOffset, uint64_t length) {
    int64_t end = 0;
    if (relativeOffset < 0 || length > static_cast<uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(relativeOffset, static_cast<int64_t>(length), &end)) {
        return false;
    }
    // A range ending inside the data already covered needs no change once a table exists.
    if (!state->m_digests.empty() && end < state->m_dataSize) {
        return true;
    }
    const uint64_t count = ChunkCountOf(end, state->m_chunkSize);
    uint64_t bytes = 0;
    if (!TableBytes(count, &bytes)) {
        return false;
    }
    state->m_dataSize = end;
    state->m_chunkCount = count;
    // The table grows but does not shrink, and new entries are zero. Going from 10000 to 14000
    // bytes with 4096-byte chunks raises the count from 3 to 4 and the table from 48 to 64 bytes.
    if (state->m_digests.size() < bytes) {
        try {
            state->m_digests.resize(bytes, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

void WidenToChunks(const MD5ValidationState* state, uint64_t* offset, uint32_t* amount) {
    const uint64_t chunk = state->m_chunkSize;
    const uint64_t start = *offset / chunk * chunk;
    uint64_t end = *offset + *amount;
    end = (end + chunk - 1) / chunk * chunk;
    // For 10000 bytes in 4096-byte chunks, offset 9000 with amount 500 becomes start 8192 and end
    // 12288, cut to 10000, so the amount is 1808. The inner maximum keeps the end from falling
    // below the start when the offset lies past the data; the amount is then 0.
    end = std::min<uint64_t>(end, std::max<uint64_t>(static_cast<uint64_t>(state->m_dataSize), start));
    *offset = start;
    *amount = static_cast<uint32_t>(std::min<uint64_t>(end - start, UINT32_MAX));
}

}  // namespace System_Vessa
