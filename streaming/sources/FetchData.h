// FetchData: a read of a streamed file split into pieces: present pieces
// from the backing store, missing ones from the primary source, which are
// handed to the storage thread to be written.
#pragma once

#include <cstdint>

#include "streaming/storage/StorageSource.h"

namespace Korvanta::Storage {

class StorageEntry;

enum class ChunkKind : int32_t { kNone = 0, kLocal = 1, kRemoteAligned = 2, kRemoteUnaligned = 3 };

struct ChunkPiece {
    int64_t m_offset = 0;
    int64_t m_length = 0;
    int32_t m_blockSize = 0;
    ChunkKind m_kind = ChunkKind::kNone;
};

// The length is cut to the file's end; the caller sees the cut length.
bool FetchData(StorageEntry* entry, int64_t offset, int64_t* length, void* buffer);
// The first run of missing blocks from the offset, aligned to blocks; true
// when it reaches the end of the range.
bool ComputeChunk(StorageEntry* entry, int64_t offset, int64_t length, StorageRange& run);
void ClassifyChunk(ChunkPiece& piece, int64_t offset, int64_t length, const StorageRange& run);

bool ReadRemoteAligned(StorageEntry* entry, void* buffer, int64_t offset, uint32_t length);
bool ReadRemoteUnaligned(StorageEntry* entry, void* buffer, int64_t offset, uint32_t length);

}  // namespace Korvanta::Storage
