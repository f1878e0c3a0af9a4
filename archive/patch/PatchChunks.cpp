// Chunk walks, every chunk checked to lie inside the patch before it is used
// or stepped over.
#include "archive/patch/PatchChunks.h"

#include <cstring>

#include "core/iostack/FileRecord.h"
#include "core/iostack/IOLayer.h"

namespace Korvanta::Patch {
namespace {

// Finds tagged chunks in a patch regardless of where its bytes are kept. WalkPatchChunks holds the
// one set of stepping and bounds rules and fetches headers through a reader callback with an
// opaque context. Three readers serve it: a lazily filled buffer, a plain memory block, and a
// stored file reached through the layers below a node. The finders choose the reader, then copy
// sizes or digests from the chunk that was found.
uint32_t Word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool ReadBuffer(void* context, uint64_t offset, void* destination, uint32_t count) {
    return static_cast<PatchBuffer*>(context)->ReadAt(offset, destination, count);
}

bool ReadMemory(void* context, uint64_t offset, void* destination, uint32_t count) {
    const auto* block = static_cast<const MemoryBlock*>(context);
    // The two-step test cannot wrap, unlike a comparison of offset + count with the size.
    if (offset > block->m_size || count > block->m_size - offset) {
        return false;
    }
    std::memcpy(destination, block->m_data + offset, count);
    return true;
}

// Bundles what ReadFile needs into the single context pointer that a ChunkReader receives.
struct FileSource {
    const System_Vessa::IOLayer* m_node;
    FileRecord* m_record;
};

// Stored patches are addressed with 32-bit positions.
bool ReadFile(void* context, uint64_t offset, void* destination, uint32_t count) {
    const auto* file = static_cast<const FileSource*>(context);
    if (offset > UINT32_MAX) {
        return false;
    }
    System_Vessa::IORequest request{};
    request.m_code = System_Vessa::kIORead;
    request.m_record = file->m_record;
    request.m_buffer = destination;
    request.m_offset = int64_t(offset);
    request.m_count = count;
    // A read that succeeds but moves fewer bytes than asked counts as a failure, so callers never
    // parse a partly filled buffer.
    return System_Vessa::PassDown(file->m_node, &request) && request.m_count == count;
}

bool FindFirst(const MemoryBlock& block, uint32_t tag, uint64_t minimum, uint64_t* position) {
    ChunkHeader header;
    *position = 0;
    // The reader's context is a non-const pointer, and block is const; the copy shares the same
    // bytes.
    MemoryBlock copy = block;
    if (!WalkPatchChunks(ReadMemory, &copy, block.m_size, tag, position, &header)) {
        return false;
    }
    // The walk has already made sure of 16 bytes for PTCH and ignores its size field, so the
    // minimum is tested for the other tags only.
    return tag == kTagPatch || (header.m_size >= minimum);
}

}  // namespace

bool WalkPatchChunks(ChunkReader reader, void* context, uint64_t patchSize, uint32_t tag, uint64_t* position,
                     ChunkHeader* header) {
    uint64_t at = *position;
    // Every step moves forward by at least a header, so the walk ends.
    while (at <= patchSize && patchSize - at >= kChunkHeaderSize) {
        uint8_t bytes[kChunkHeaderSize];
        if (!reader(context, at, bytes, sizeof bytes)) {
            return false;
        }
        // A header is two little-endian words, tag then size, and the size counts the header's own
        // 8 bytes.
        const ChunkHeader found{Word(bytes), Word(bytes + 4)};
        const uint64_t left = patchSize - at;
        if (found.m_tag == tag) {
            // The first chunk with the tag decides: if it does not fit, the walk fails without
            // looking for a later one.
            const bool inside = tag == kTagPatch ? left >= kPatchChunkSize
                                                 : found.m_size >= kChunkHeaderSize && found.m_size <= left;
            if (!inside) {
                return false;
            }
            *position = at;
            *header = found;
            return true;
        }
        if (found.m_tag == kTagPatch) {
            // PTCH moves on by 16 whatever its size field says. This may pass the end: from 90 in
            // a 100-byte patch it lands on 106, and the loop's first test stops there before the
            // subtraction could wrap.
            at += kPatchChunkSize;
            continue;
        }
        // A size below 8 would stall the walk or drop it inside the same header, and one above
        // what is left would leave the patch.
        if (found.m_size < kChunkHeaderSize || found.m_size > left) {
            return false;
        }
        at += found.m_size;
    }
    return false;
}

// The position is both input and output, and it changes only on success. Passing a found position
// back in resumes the walk at that chunk, so a search for the same tag returns the same chunk
// again.
bool FindPatchChunk(PatchBuffer& buffer, uint32_t tag, uint64_t* position, ChunkHeader* header) {
    return WalkPatchChunks(ReadBuffer, &buffer, buffer.Size(), tag, position, header);
}

bool FindPatchHeaderChunk(const MemoryBlock& block, PatchSizes* sizes) {
    uint64_t at = 0;
    if (block.m_data == nullptr || !FindFirst(block, kTagPatch, kPatchChunkSize, &at)) {
        return false;
    }
    // The sizes follow the 8-byte chunk header and lie within the 16 bytes the walk has checked.
    sizes->m_sourceSize = Word(block.m_data + at + 8);
    sizes->m_targetSize = Word(block.m_data + at + 12);
    return true;
}

bool FindPatchMD5Chunk(const MemoryBlock& block, PatchMD5s* md5s) {
    uint64_t at = 0;
    if (block.m_data == nullptr || !FindFirst(block, kTagMD5, kMD5ChunkSize, &at)) {
        return false;
    }
    // The two digests fill bytes 8 to 23 and 24 to 39, which is why a chunk shorter than 40 is
    // refused above.
    std::memcpy(md5s->m_source, block.m_data + at + 8, 16);
    std::memcpy(md5s->m_target, block.m_data + at + 24, 16);
    return true;
}

bool FindPatchChunkInFile(const System_Vessa::IOLayer* node, FileRecord* record, uint64_t patchSize,
                          uint32_t tag, uint64_t* position, ChunkHeader* header) {
    FileSource source{node, record};
    return WalkPatchChunks(ReadFile, &source, patchSize, tag, position, header);
}

bool ReadPatchFileMD5s(const System_Vessa::IOLayer* node, FileRecord* record, uint64_t patchSize,
                       PatchMD5s* md5s) {
    uint64_t at = 0;
    ChunkHeader header;
    if (!FindPatchChunkInFile(node, record, patchSize, kTagMD5, &at, &header) ||
        header.m_size < kMD5ChunkSize) {
        return false;
    }
    // Both digests come in one read, and md5s is written only once that has succeeded.
    uint8_t digests[32];
    FileSource source{node, record};
    if (!ReadFile(&source, at + 8, digests, sizeof digests)) {
        return false;
    }
    std::memcpy(md5s->m_source, digests, 16);
    std::memcpy(md5s->m_target, digests + 16, 16);
    return true;
}

}  // namespace Korvanta::Patch
