// The patch objects over a patch's bytes (the chunked "v2patch" and the
// older "legacy" format), the factory that tells them apart, and the one
// routine that applies a patch held in memory to a source buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/patch/PatchBuffer.h"

namespace Korvanta::Patch {

class Patch {
public:
    virtual ~Patch() = default;
    virtual uint32_t GetSourceSize() const = 0;
    virtual uint32_t GetTargetSize() const = 0;
    // The transform tag as a word; 0 for none.
    virtual uint32_t GetTransformType() const = 0;
    virtual const char* GetTypeName() const = 0;
    // The payload made present, with its length; null when it cannot be had.
    virtual const uint8_t* GetTransformData(uint32_t* length) = 0;
    virtual uint32_t GetTransformOffset() const = 0;
    virtual bool Apply(const uint8_t* source, uint64_t sourceLength, uint8_t* target,
                       uint64_t targetLength) = 0;
    // True when the source is the one the patch was made for; else the text
    // says how it differs.
    virtual bool DescribeMismatch(const uint8_t* source, uint64_t sourceLength, std::string* text) = 0;
};

// Takes the buffer in every case. Null, with the reason in text, when the
// bytes are no patch of either format.
std::unique_ptr<Patch> CreatePatch(std::unique_ptr<PatchBuffer> buffer, std::string* text);
// Over caller-owned bytes, which must outlive the patch; the reason is dropped.
std::unique_ptr<Patch> CreatePatchFromMemory(const uint8_t* data, uint64_t size);

bool ApplyPatchToBuffer(const uint8_t* patch, uint64_t patchSize, uint8_t* target, uint64_t targetSize,
                        const uint8_t* source, uint64_t sourceSize);

// The chunked form of Apply over a whole "XFRM" chunk in memory.
bool ApplyTransform(const uint8_t* transformChunk, uint8_t* target, uint64_t targetLength,
                    const uint8_t* source, uint64_t sourceLength);

}  // namespace Korvanta::Patch
