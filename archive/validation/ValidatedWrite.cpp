// The write side of raw-chunk validation: every write recomputes the digests
// of the chunks it touches (completing partial chunks from what was written
// before), gaps are filled with zeros, and Close writes the table behind the
// written bytes.
#include <algorithm>
#include <cstring>
#include <new>

#include "archive/sectors/IOHandler.h"
#include "archive/validation/MD5ValidationState.h"
#include "core/hash/MD5BlockTable.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

// Keeps a table of 16-byte digests, one per chunk, in step with data that arrive piece by piece.
// ValidatedWrite turns the request into an offset relative to m_baseOffset, brings the digests up
// to date, fills a gap if there is one and then writes the bytes. The new bytes come from
// m_currentBuffer, which the caller supplies, and are merged with earlier ones in m_chunkBuffer.
// m_writtenLength is the shared high-water mark: it decides how much can be read back, where a gap
// begins and where WriteMD5Table puts the table.
Korvanta::Hash::MD5BlockRecord TableOf(MD5ValidationState* state) {
    Korvanta::Hash::MD5BlockRecord table{};
    table.m_chunkSize = state->m_chunkSize;
    table.m_digests = state->m_digests.data();
    table.m_digestCount = state->m_digests.size() / 16;
    return table;
}

bool WriteThrough(MD5ValidationState* state, const uint8_t* data, int64_t relativeOffset, uint64_t length) {
    FileRecord* record = state->m_record;
    // An empty write succeeds even without a record or a write entry.
    if (length == 0) {
        return true;
    }
    // m_writeEntry takes a 32-bit count, so a longer length is refused here rather than cut short
    // by the cast below.
    if (record == nullptr || record->m_writeEntry == nullptr || length > UINT32_MAX || relativeOffset < 0) {
        return false;
    }
    return record->m_writeEntry(record->m_ioHandler, data, static_cast<uint64_t>(relativeOffset),
                                static_cast<uint32_t>(length));
}

// A chunk the write covers only in part: what was written before, the new
// bytes at their place, and the digest up to what will then be written.
bool UpdatePartialChunk(MD5ValidationState* state, uint64_t chunkIndex, int64_t r, int64_t a) {
    const int64_t chunk = state->m_chunkSize;
    const int64_t start = static_cast<int64_t>(chunkIndex) * chunk;
    // The old bytes have to come in first: the digest covers the chunk as a whole, and the copy
    // below replaces just the part the write covers.
    if (!ReadWrittenChunk(state, start)) {
        return false;
    }
    // With 4096-byte chunks, 5000 bytes written and a write of 1000 at 5000, chunk 1 starts at
    // 4096: bytes 5000 to 6000 go to buffer offset 904, and the digest covers max(5000, 6000) -
    // 4096 = 1904 bytes.
    const int64_t from = std::max(r, start);
    const int64_t to = std::min(r + a, start + chunk);
    if (to > from) {
        std::memcpy(state->m_chunkBuffer.data() + (from - start), state->m_currentBuffer + (from - r),
                    static_cast<size_t>(to - from));
    }
    int64_t length = std::min(chunk, state->m_dataSize - start);
    length = std::min(length, std::max(state->m_writtenLength, r + a) - start);
    return Korvanta::Hash::MD5BlockTable(TableOf(state), state->m_chunkBuffer.data(),
                                         static_cast<uint64_t>(start),
                                         static_cast<uint64_t>(std::max<int64_t>(length, 0)));
}

// The chunks that lie wholly between what was written and a write beyond it
// read as zeros from now on (the gap is filled with them), so their digests
// must say so, or the file would not validate once it is read back.
bool DigestGapChunks(MD5ValidationState* state, int64_t r) {
    const int64_t chunk = state->m_chunkSize;
    // With 4096-byte chunks, 5000 bytes written and a write at 13000, this takes chunks 1 and 2.
    // Chunk 1 is partly written and gets its zero tail digested; chunk 3 holds the write itself
    // and is left to UpdateChunkMD5s.
    for (int64_t k = state->m_writtenLength / chunk; k < r / chunk; ++k) {
        if (!ReadWrittenChunk(state, k * chunk)) {
            return false;
        }
        const int64_t length = std::min(chunk, state->m_dataSize - k * chunk);
        if (!Korvanta::Hash::MD5BlockTable(TableOf(state), state->m_chunkBuffer.data(),
                                           static_cast<uint64_t>(k * chunk), static_cast<uint64_t>(length))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadWrittenChunk(MD5ValidationState* state, int64_t chunkStart) {
    const uint32_t chunk = state->m_chunkSize;
    try {
        if (state->m_chunkBuffer.size() < chunk) {
            state->m_chunkBuffer.resize(chunk);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The buffer still holds the chunk handled last. Its tail has to be zero, because callers
    // digest it as the filler of a gap.
    std::memset(state->m_chunkBuffer.data(), 0, chunk);
    // Not positive when the chunk lies wholly beyond the written bytes; the zeroed buffer is then
    // the answer and nothing is read.
    const int64_t n = std::min<int64_t>(chunk, state->m_writtenLength - chunkStart);
    if (n <= 0) {
        return true;
    }
    FileRecord* record = state->m_record;
    auto amount = static_cast<uint32_t>(n);
    // amount goes in as the wanted count and comes back as the count read; a short read is a
    // failure, since the missing bytes would be digested as zeros.
    if (record == nullptr || record->m_readEntry == nullptr ||
        !record->m_readEntry(record->m_ioHandler, state->m_chunkBuffer.data(),
                             static_cast<uint64_t>(chunkStart), &amount) ||
        amount != n) {
        return false;
    }
    bool repaired = false;
    return ValidateBlock(state, state->m_chunkBuffer.data(), static_cast<uint64_t>(chunkStart) / chunk,
                         static_cast<uint32_t>(n), &repaired);
}

bool UpdateChunkMD5s(MD5ValidationState* state, int64_t relativeOffset, int kind) {
    const int64_t r = relativeOffset;
    const int64_t a = state->m_currentAmount;
    const int64_t chunk = state->m_chunkSize;
    const int64_t end = r + a;
    const uint8_t* caller = state->m_currentBuffer;
    switch (kind) {
        case kReadWholeFile:
            return Korvanta::Hash::MD5BlockTable(TableOf(state), caller, 0, static_cast<uint64_t>(a));
        case kReadOneChunk:
            if (!state->m_firstPartial && !state->m_lastPartial) {
                return Korvanta::Hash::MD5BlockTable(TableOf(state), caller, static_cast<uint64_t>(r),
                                                     static_cast<uint64_t>(a));
            }
            return UpdatePartialChunk(state, static_cast<uint64_t>(r / chunk), r, a);
        case kReadSpan: {
            // With 4096-byte chunks, a write of 12000 bytes at 1000 ends at 13000. Chunk 0 and
            // chunk 3 are completed in the chunk buffer, while 4096 to 12288 is digested straight
            // from the caller's bytes, starting 3096 into them.
            int64_t wholeStart = r;
            if (state->m_firstPartial) {
                if (!UpdatePartialChunk(state, static_cast<uint64_t>(r / chunk), r, a)) {
                    return false;
                }
                wholeStart = (r / chunk + 1) * chunk;
            }
            const int64_t wholeEnd = state->m_lastPartial ? end - end % chunk : end;
            if (wholeEnd > wholeStart &&
                !Korvanta::Hash::MD5BlockTable(TableOf(state), caller + (wholeStart - r),
                                               static_cast<uint64_t>(wholeStart),
                                               static_cast<uint64_t>(wholeEnd - wholeStart))) {
                return false;
            }
            return !state->m_lastPartial ||
                   UpdatePartialChunk(state, static_cast<uint64_t>((end - 1) / chunk), r, a);
        }
        default:
            return false;
    }
}

bool ValidatedWrite(MD5ValidationState* state, uint64_t requestOffset, uint64_t amount, FileRecord* record) {
    state->m_record = record;
    state->m_writeMode = 1;
    // Keeps the signed cast below from turning negative, and the amount within the 32 bits of
    // m_currentAmount.
    if (requestOffset > static_cast<uint64_t>(INT64_MAX) || amount > UINT32_MAX) {
        return false;
    }
    const int64_t r = static_cast<int64_t>(requestOffset) - state->m_baseOffset;
    if (r < 0 || !SetMD5ValidatedSize(state, r, amount)) {
        return false;
    }
    if (record->m_ioHandler != nullptr) {
        record->m_ioHandler->SetBaseOffset(state->m_baseOffset);
    }
    state->m_currentAmount = static_cast<uint32_t>(amount);
    bool updated = amount == 0;
    // Digests are recomputed before anything is written, because ReadWrittenChunk reads back and
    // validates up to m_writtenLength. Filling the gap first would move that mark past the bytes
    // the old digests describe.
    if (!updated && r > state->m_writtenLength && !DigestGapChunks(state, r)) {
        return false;
    }
    if (!updated) {
        const int kind = ClassifyMD5Read(state, r);
        updated = kind != kReadOutside && UpdateChunkMD5s(state, r, kind);
    }
    if (!updated) {
        return false;
    }
    if (r > state->m_writtenLength) {
        // One buffer serves each step: a step is at most a chunk and at most r, so it fits. From
        // 5000 to 13000 with 4096-byte chunks the steps are 4096 and 3904.
        std::vector<uint8_t> zeros(std::min<uint64_t>(state->m_chunkSize, static_cast<uint64_t>(r)), 0);
        while (state->m_writtenLength < r) {
            const int64_t step = std::min<int64_t>(state->m_chunkSize, r - state->m_writtenLength);
            if (!WriteThrough(state, zeros.data(), state->m_writtenLength, static_cast<uint64_t>(step))) {
                return false;
            }
            // Advanced after each successful step, so that a failure midway leaves the mark at
            // what was really written.
            state->m_writtenLength += step;
        }
    }
    if (!WriteThrough(state, state->m_currentBuffer, r, amount)) {
        return false;
    }
    // Rewriting earlier bytes must not pull the mark back, hence the maximum.
    state->m_writtenLength = std::max<int64_t>(state->m_writtenLength, r + static_cast<int64_t>(amount));
    return true;
}

bool WriteMD5Table(MD5ValidationState* state, FileRecord* record) {
    state->m_record = record;
    // Nothing to write counts as success, so a state that was read from or left empty can be
    // closed the same way.
    if (!state->m_writeMode || state->m_digests.empty() || state->m_writtenLength <= 0) {
        return true;
    }
    // Rounds up to whole chunks: 10000 bytes in 4096-byte chunks make 3 digests, 48 bytes. Digests
    // of chunks that were not reached are left out, and m_writtenLength stays at the end of the
    // data.
    const uint64_t chunks = (static_cast<uint64_t>(state->m_writtenLength) - 1) / state->m_chunkSize + 1;
    const uint64_t bytes = std::min<uint64_t>(chunks * 16, state->m_digests.size());
    return WriteThrough(state, state->m_digests.data(), state->m_writtenLength, bytes);
}

}  // namespace System_Vessa
