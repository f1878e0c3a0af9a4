// The read side of raw-chunk validation: every chunk a request touches is
// read whole, checked against its digest (repaired through the record's
// error handler when it does not match), and only checked bytes reach the
// caller.
#include <algorithm>
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/IOHandler.h"
#include "archive/validation/MD5ValidationState.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

// Serves a read by classifying it, reading the touched chunks in full and comparing each with its
// stored MD5. ValidatedRead drives the three steps: ClassifyMD5Read sets the partial and
// last-chunk flags, ReadForMD5Validation fills the caller's buffer and the chunk buffer by those
// flags, and ValidateRead checks both and copies back what is needed. The steps share the state's
// fields, so they must run in this order for one request at a time. A mismatch goes to the
// record's error handler for up to three repair attempts.
constexpr int kRepairAttempts = 3;

// Exactly length bytes at the relative offset, through the record's window.
bool ReadExactly(MD5ValidationState* state, uint8_t* buffer, int64_t relativeOffset, uint64_t length) {
    FileRecord* record = state->m_record;
    if (length == 0) {
        return true;
    }
    if (record == nullptr || record->m_readEntry == nullptr || relativeOffset < 0 || length > UINT32_MAX) {
        return false;
    }
    auto amount = static_cast<uint32_t>(length);
    return record->m_readEntry(record->m_ioHandler, buffer, static_cast<uint64_t>(relativeOffset), &amount) &&
           amount == length;
}

// The buffer grows but does not shrink. Growing may move it, so pointers into it have to be taken
// after this call.
bool EnsureChunkBuffer(MD5ValidationState* state, size_t chunks) {
    const size_t bytes = size_t{state->m_chunkSize} * chunks;
    if (state->m_chunkBuffer.size() >= bytes) {
        return true;
    }
    try {
        state->m_chunkBuffer.resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Gives 0 when the data ends exactly on a chunk boundary, so it is a usable length just when
// m_reachesLast is set or the result has been tested.
uint32_t LastChunkLength(const MD5ValidationState* state) {
    return static_cast<uint32_t>(static_cast<uint64_t>(state->m_dataSize) % state->m_chunkSize);
}

bool IsAllZero(const uint8_t* digest) {
    for (size_t i = 0; i < Korvanta::Hash::kMD5DigestSize; ++i) {
        if (digest[i] != 0) {
            return false;
        }
    }
    return true;
}

bool Matches(const uint8_t* data, uint32_t length, const uint8_t* expected) {
    uint8_t digest[Korvanta::Hash::kMD5DigestSize];
    Korvanta::Hash::MD5Digest(digest, data, length);
    return std::memcmp(digest, expected, sizeof digest) == 0;
}

}  // namespace

int ClassifyMD5Read(MD5ValidationState* state, int64_t relativeOffset) {
    const int64_t r = relativeOffset;
    const int64_t a = state->m_currentAmount;
    const int64_t size = state->m_dataSize;
    const int64_t chunk = state->m_chunkSize;
    // Comparing the amount with size - r avoids the overflow that r + a could cause.
    if (r < 0 || r > size || a > size - r) {
        return kReadOutside;
    }
    // Returns before the partial flags are set, so they may still describe an earlier request; the
    // whole-file branches do not use them.
    if (r == 0 && a == size) {
        return kReadWholeFile;
    }
    const int64_t end = r + a;
    state->m_reachesLast = 0;
    state->m_firstPartial = r % chunk != 0;
    state->m_lastPartial = 0;
    // The last chunk gets its own treatment just when it is short. For 10000 bytes in 4096-byte
    // chunks it starts at 8192: a read of 4000 bytes at 5000 ends at 9000, so it reaches the last
    // chunk and covers it partly. A read of 5000 bytes there ends at 10000, reaches it too and
    // leaves no partial end.
    const int64_t lastStart = static_cast<int64_t>(state->m_chunkCount - 1) * chunk;
    if (size % chunk != 0 && end > lastStart) {
        state->m_reachesLast = 1;
        state->m_lastPartial = end != size;
    } else {
        state->m_lastPartial = end % chunk != 0;
    }
    if (!EnsureChunkBuffer(state, 1)) {
        return kReadOutside;
    }
    // Uses the last byte read, not the end, so a request stopping exactly on a boundary does not
    // count the next chunk. This relies on an amount above 0, which ValidatedRead ensures.
    return r / chunk == (end - 1) / chunk ? kReadOneChunk : kReadSpan;
}

bool ReadForMD5Validation(MD5ValidationState* state, int64_t relativeOffset, int kind) {
    const int64_t r = relativeOffset;
    const uint32_t a = state->m_currentAmount;
    const uint32_t chunk = state->m_chunkSize;
    uint8_t* caller = state->m_currentBuffer;
    switch (kind) {
        case kReadWholeFile:
            return ReadExactly(state, caller, r, a);
        // The chunk may be larger than the caller's buffer, so it is read into the chunk buffer;
        // ValidateRead copies out the requested part after the check.
        case kReadOneChunk: {
            const uint32_t length = state->m_reachesLast ? LastChunkLength(state) : chunk;
            return ReadExactly(state, state->m_chunkBuffer.data(), r / chunk * chunk, length);
        }
        case kReadSpan: {
            // A partial chunk at each end needs two areas, the first chunk's and, one chunk size
            // further on, the last chunk's. The growth comes before the buffer's address is taken.
            const bool twoAreas = state->m_firstPartial && state->m_lastPartial;
            if (twoAreas && !EnsureChunkBuffer(state, 2)) {
                return false;
            }
            // Only the missing edges are read in addition to the request. For 4000 bytes at 5000
            // with 4096-byte chunks, the head is the 904 bytes from 4096; the other 3192 bytes of
            // that chunk are copied from the caller's buffer.
            const uint32_t head = static_cast<uint32_t>(r % chunk);
            uint8_t* first = state->m_chunkBuffer.data();
            if (state->m_firstPartial && !ReadExactly(state, first, r - head, head)) {
                return false;
            }
            if (!ReadExactly(state, caller, r, a)) {
                return false;
            }
            if (state->m_firstPartial) {
                std::memcpy(first + head, caller, chunk - head);
            }
            if (state->m_lastPartial) {
                uint8_t* area = state->m_firstPartial ? first + chunk : first;
                // Continuing that read in 10000 bytes of data, the end is 9000 and the tail 808.
                // The last chunk holds 1808 bytes, so 1000 are read at 9000 and 808 are copied
                // from the caller's buffer in front of them.
                const int64_t end = r + a;
                const uint32_t tail = static_cast<uint32_t>(end % chunk);
                const uint32_t length = state->m_reachesLast ? LastChunkLength(state) : chunk;
                if (!ReadExactly(state, area + tail, end, length - tail)) {
                    return false;
                }
                std::memcpy(area, caller + a - tail, tail);
            }
            return true;
        }
        default:
            return false;
    }
}

bool ValidateBlock(MD5ValidationState* state, uint8_t* data, uint64_t chunkIndex, uint32_t length,
                   bool* repaired) {
    *repaired = false;
    // Also catches an empty file, where ValidateLastChunk's count - 1 wraps to a huge index.
    if (chunkIndex >= state->m_chunkCount || (chunkIndex + 1) * 16 > state->m_digests.size()) {
        return false;
    }
    uint8_t* entry = state->m_digests.data() + chunkIndex * 16;
    uint8_t expected[16];
    std::memcpy(expected, entry, sizeof expected);
    // A zero digest in write mode means the chunk has not been hashed yet, so there is nothing to
    // compare with. In read mode a zero digest is compared like any other.
    if (state->m_writeMode && IsAllZero(expected)) {
        return true;
    }
    if (Matches(data, length, expected)) {
        return true;
    }
    FileRecord* record = state->m_record;
    for (int attempt = 1; attempt <= kRepairAttempts; ++attempt) {
        if (record == nullptr || record->m_errorHandler == nullptr) {
            break;
        }
        bool matched = false;
        // The handler's success is not taken at its word: the digest is copied again, in case the
        // handler changed the table entry, and the data is hashed anew.
        if (record->m_errorHandler->HandleMD5BlockError(record, data, state->m_dataSize,
                                                        static_cast<uint32_t>(chunkIndex), state->m_chunkSize,
                                                        length, entry)) {
            std::memcpy(expected, entry, sizeof expected);
            matched = Matches(data, length, expected);
        }
        // Pushed after each attempt, successful ones included; the last value tells them apart.
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - ValidateBlock fail %d %d %d %d",
                                   "ValidateBlock", static_cast<int>(chunkIndex), static_cast<int>(length),
                                   attempt, matched ? 1 : 0);
        if (matched) {
            *repaired = true;
            return true;
        }
    }
    return false;
}

bool ValidateLastChunk(MD5ValidationState* state, uint8_t* data, bool* repaired) {
    return ValidateBlock(state, data, state->m_chunkCount - 1, LastChunkLength(state), repaired);
}

// Zero whole chunks (a request that covers none) has nothing to fail.
bool ValidateWholeChunks(MD5ValidationState* state, uint8_t* data, int64_t relativeOffset, int64_t length) {
    if (length < 0) {
        return false;
    }
    const int64_t chunk = state->m_chunkSize;
    const uint64_t firstIndex = static_cast<uint64_t>(relativeOffset / chunk);
    for (int64_t i = 0; i < length / chunk; ++i) {
        bool repaired = false;
        if (!ValidateBlock(state, data + i * chunk, firstIndex + static_cast<uint64_t>(i), state->m_chunkSize,
                           &repaired)) {
            return false;
        }
    }
    return true;
}

bool ValidateRead(MD5ValidationState* state, int kind, int64_t relativeOffset) {
    const int64_t r = relativeOffset;
    const int64_t a = state->m_currentAmount;
    const int64_t chunk = state->m_chunkSize;
    uint8_t* caller = state->m_currentBuffer;
    // The digest table is loaded here at the first checked read; later reads reuse it until a
    // failure drops it.
    bool ok = InitializeMD5Buffer(state);
    bool repaired = false;
    if (ok && kind == kReadWholeFile) {
        // For 10000 bytes in 4096-byte chunks the tail is 1808: two whole chunks are checked in
        // the first 8192 bytes, then the short one behind them.
        const int64_t tail = static_cast<int64_t>(LastChunkLength(state));
        ok = ValidateWholeChunks(state, caller, 0, a - tail);
        if (ok && tail != 0) {
            ok = ValidateLastChunk(state, caller + a - tail, &repaired);
        }
    } else if (ok && kind == kReadOneChunk) {
        uint8_t* buffer = state->m_chunkBuffer.data();
        ok = state->m_reachesLast ? ValidateLastChunk(state, buffer, &repaired)
                                  : ValidateBlock(state, buffer, static_cast<uint64_t>(r / chunk),
                                                  state->m_chunkSize, &repaired);
        // The caller's buffer is first touched here, so a failed one-chunk check leaves it
        // unchanged.
        if (ok) {
            std::memcpy(caller, buffer + r % chunk, static_cast<size_t>(a));
        }
    } else if (ok && kind == kReadSpan) {
        const int64_t end = r + a;
        uint8_t* first = state->m_chunkBuffer.data();
        int64_t wholeStart = r;
        if (state->m_firstPartial) {
            const int64_t head = r % chunk;
            ok = ValidateBlock(state, first, static_cast<uint64_t>(r / chunk), state->m_chunkSize, &repaired);
            // These bytes were read straight into the caller's buffer, so they need copying back
            // just when a repair replaced them in the chunk buffer.
            if (ok && repaired) {
                std::memcpy(caller, first + head, static_cast<size_t>(chunk - head));
            }
            // Whole chunks begin behind the partial one: a read at 5000 with 4096-byte chunks
            // continues at 8192.
            wholeStart = (r / chunk + 1) * chunk;
        }
        int64_t wholeEnd = end;
        if (state->m_lastPartial) {
            wholeEnd = end - end % chunk;
        } else if (state->m_reachesLast) {
            // A short last chunk that is read to its end is left out of the whole-chunk run,
            // because its digest covers fewer bytes. It is checked separately below, directly in
            // the caller's buffer.
            wholeEnd = static_cast<int64_t>(state->m_chunkCount - 1) * chunk;
        }
        if (ok) {
            ok = ValidateWholeChunks(state, caller + (wholeStart - r), wholeStart,
                                     std::max<int64_t>(wholeEnd - wholeStart, 0));
        }
        if (ok && state->m_reachesLast && !state->m_lastPartial) {
            ok = ValidateLastChunk(state, caller + a - LastChunkLength(state), &repaired);
        } else if (ok && state->m_lastPartial) {
            // Must pick the same area as ReadForMD5Validation did, or the wrong bytes would be
            // hashed.
            uint8_t* area = state->m_firstPartial ? first + chunk : first;
            const int64_t tail = end % chunk;
            ok = state->m_reachesLast ? ValidateLastChunk(state, area, &repaired)
                                      : ValidateBlock(state, area, static_cast<uint64_t>(end / chunk),
                                                      state->m_chunkSize, &repaired);
            if (ok && repaired) {
                std::memcpy(caller + a - tail, area, static_cast<size_t>(tail));
            }
        }
    } else {
        ok = false;
    }
    if (!ok) {
        // Reached by a failed digest check as well as by a failed table load; the kind and offset
        // identify the request.
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - InitializeMD5Buffer fail %d %lld",
                                   "ValidateRead", kind, static_cast<long long>(r));
        // Dropping the table makes the next read load the digests from the archive again.
        std::vector<uint8_t>().swap(state->m_digests);
    }
    return ok;
}

bool ValidatedRead(MD5ValidationState* state, uint64_t requestOffset, FileRecord* record) {
    // The helpers reach the read entry through the state, and all their offsets count from the
    // file's first stored byte, so record and base offset must be set before anything is read.
    state->m_record = record;
    if (record->m_ioHandler != nullptr) {
        record->m_ioHandler->SetBaseOffset(state->m_baseOffset);
    }
    if (state->m_currentAmount == 0) {
        return true;
    }
    if (requestOffset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    // An offset in front of the file's base turns negative here and is refused by ClassifyMD5Read
    // as outside.
    const int64_t r = static_cast<int64_t>(requestOffset) - state->m_baseOffset;
    const int kind = ClassifyMD5Read(state, r);
    if (kind == kReadOutside) {
        return false;
    }
    return ReadForMD5Validation(state, r, kind) && ValidateRead(state, kind, r);
}

}  // namespace System_Vessa
