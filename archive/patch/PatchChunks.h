// The chunk walk of chunked patches and the finders built on it: over a
// patch buffer, over a patch held in memory, and over a stored patch read
// through the layers below a file's delta layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/patch/PatchBuffer.h"

struct FileRecord;
namespace System_Vessa {
struct IOLayer;
}

namespace Korvanta::Patch {

constexpr uint32_t TagWord(const char (&tag)[5]) {
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
           uint32_t(uint8_t(tag[3])) << 24;
}

constexpr uint32_t kTagPatch = TagWord("PTCH");
constexpr uint32_t kTagMD5 = TagWord("MD5_");
constexpr uint32_t kTagTransform = TagWord("XFRM");
constexpr uint32_t kTagBsd0 = TagWord("BSD0");
constexpr uint32_t kTagBsdp = TagWord("BSDP");
constexpr uint32_t kTagCopy = TagWord("COPY");
constexpr uint32_t kTagCoup = TagWord("COUP");
constexpr uint32_t kTagCpog = TagWord("CPOG");

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kPatchChunkSize = 16;  // "PTCH" always steps by this much
constexpr uint64_t kMD5ChunkSize = 40;
constexpr uint64_t kTransformHeaderSize = 12;

struct ChunkHeader {
    uint32_t m_tag = 0;
    uint32_t m_size = 0;
};

// Reads count bytes of the patch at offset; false when they cannot be had.
using ChunkReader = bool (*)(void* context, uint64_t offset, void* destination, uint32_t count);

// The walk from *position for the tag, over a patch of patchSize bytes. On
// success *position is the chunk's start. A found chunk lies inside the
// patch: "PTCH" with its 16 bytes, any other at least its header long.
// Skipped chunks must be at least their header long and end inside the
// patch, or the walk ends unfound.
bool WalkPatchChunks(ChunkReader reader, void* context, uint64_t patchSize, uint32_t tag, uint64_t* position,
                     ChunkHeader* header);

bool FindPatchChunk(PatchBuffer& buffer, uint32_t tag, uint64_t* position, ChunkHeader* header);

struct MemoryBlock {
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
};

struct PatchSizes {
    uint32_t m_sourceSize = 0;
    uint32_t m_targetSize = 0;
};

struct PatchMD5s {
    uint8_t m_source[16] = {};
    uint8_t m_target[16] = {};
};

// From offset 0 of a patch in memory.
bool FindPatchHeaderChunk(const MemoryBlock& block, PatchSizes* sizes);
bool FindPatchMD5Chunk(const MemoryBlock& block, PatchMD5s* md5s);

// Over a stored patch of patchSize bytes, read through the layers beneath
// node (the delta layer's node) for the record.
bool FindPatchChunkInFile(const System_Vessa::IOLayer* node, FileRecord* record, uint64_t patchSize,
                          uint32_t tag, uint64_t* position, ChunkHeader* header);
bool ReadPatchFileMD5s(const System_Vessa::IOLayer* node, FileRecord* record, uint64_t patchSize,
                       PatchMD5s* md5s);

}  // namespace Korvanta::Patch
