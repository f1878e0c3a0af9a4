// The patch factory: a chunked patch when its three chunks come in order,
// else a legacy header, with the reason the bytes are neither.
#include <new>

#include "archive/patch/PatchChunks.h"
#include "archive/patch/PatchObjects.h"

namespace Korvanta::Patch {
namespace {

// Decides from the bytes which patch object to build. CreatePatch looks for the PTCH, MD5_ and
// XFRM chunks in that order, each search resuming where the last one stopped, and tests for a
// legacy header only when no PTCH chunk was had. The reason text doubles as state: while it is
// empty, no check has failed. The two memory entry points wrap the caller's bytes in a buffer and
// take the same path.
constexpr uint64_t kLegacyHeaderSize = 24;

bool IsLegacyType(uint8_t type) {
    return type == 1 || type == 2 || type == 4 || type == 16 || type == 32;
}

// The first reason recorded stays; later calls change nothing.
void SetReason(std::string* text, const char* reason) {
    if (text->empty()) {
        *text = reason;
    }
}

}  // namespace

std::unique_ptr<Patch> CreatePatch(std::unique_ptr<PatchBuffer> buffer, std::string* text) {
    // The steps below test the text for emptiness, so a real string is needed even when the caller
    // passes null.
    std::string ignored;
    if (text == nullptr) {
        text = &ignored;
    }
    text->clear();
    if (buffer == nullptr || !buffer->IsValid()) {
        SetReason(text, "Unknown patch type!");
        return nullptr;
    }
    ChunkHeader header;
    uint64_t at = 0;
    if (FindPatchChunk(*buffer, kTagPatch, &at, &header) && buffer->EnsureLoaded(at, kPatchChunkSize)) {
        const uint64_t patchAt = at;
        // This search starts on the PTCH chunk itself and steps 16 bytes over it. With MD5_
        // directly behind, patchAt is 0 and md5At becomes 16.
        if (!FindPatchChunk(*buffer, kTagMD5, &at, &header) || header.m_size < kMD5ChunkSize ||
            !buffer->EnsureLoaded(at, kMD5ChunkSize)) {
            SetReason(text, "New style patch - couldn't find MD5 chunk");
        } else {
            const uint64_t md5At = at;
            if (!FindPatchChunk(*buffer, kTagTransform, &at, &header) ||
                header.m_size < kTransformHeaderSize || !buffer->EnsureLoaded(at, kTransformHeaderSize)) {
                SetReason(text, "New style patch - couldn't find transform chunk");
            } else {
                return MakeV2Patch(std::move(buffer), patchAt, md5At, at);
            }
        }
    }
    // A failed chunked patch has set its reason by now, which keeps its bytes from being tried as
    // a legacy header.
    if (text->empty()) {
        const uint8_t* legacy =
            buffer->Size() < kLegacyHeaderSize ? nullptr : buffer->DataAt(0, kLegacyHeaderSize);
        if (legacy == nullptr) {
            SetReason(text, "Failed to read old-style header - too short?");
        } else {
            // The header size is a 16-bit value, low byte first: 0x18, 0x00 gives 24.
            if ((uint32_t(legacy[0]) | uint32_t(legacy[1]) << 8) != kLegacyHeaderSize) {
                SetReason(text, "Old style patch - header size mismatch");
            }
            if (legacy[2] != 4) {
                SetReason(text, "Old style patch - version mismatch");
            }
            if (!IsLegacyType(legacy[3])) {
                SetReason(text, "Old style patch - Invalid flag for transform type");
            }
            if (text->empty()) {
                return MakeLegacyPatch(std::move(buffer));
            }
        }
    }
    SetReason(text, "Unknown patch type!");
    return nullptr;
}

std::unique_ptr<Patch> CreatePatchFromMemory(const uint8_t* data, uint64_t size) {
    // PatchBuffer counts in 32 bits, so a larger size is refused before the cast could cut it.
    if (size > UINT32_MAX || (data == nullptr && size != 0)) {
        return nullptr;
    }
    std::unique_ptr<PatchBuffer> buffer(new (std::nothrow) PatchBuffer(data, uint32_t(size)));
    std::string reason;
    return CreatePatch(std::move(buffer), &reason);
}

bool ApplyPatchToBuffer(const uint8_t* patch, uint64_t patchSize, uint8_t* target, uint64_t targetSize,
                        const uint8_t* source, uint64_t sourceSize) {
    std::unique_ptr<Patch> object = CreatePatchFromMemory(patch, patchSize);
    return object != nullptr && object->Apply(source, sourceSize, target, targetSize);
}

}  // namespace Korvanta::Patch
