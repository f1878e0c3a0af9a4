// The chunked patch: its "PTCH", "MD5_" and "XFRM" chunks inside the buffer,
// and the transforms of its "XFRM" chunk.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/patch/Patch.h"
#include "archive/patch/PatchChunks.h"
#include "archive/patch/PatchObjects.h"
#include "archive/patch/PatchTransforms.h"
#include "core/hash/MD5.h"
#include "core/string/Numbers.h"

namespace Korvanta::Patch {
namespace {

// Reads a chunked patch held in one buffer and rebuilds a target from a source with it. V2Patch
// keeps the buffer and three chunk offsets, and decodes sizes, digest and transform from the bytes
// on each call. Apply fetches the whole transform chunk and passes it to ApplyTransform, which
// picks the decoder by the chunk's tag. DescribeMismatch is a separate check of the source that
// Apply does not run itself.
uint32_t Word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// High nibble first, two digits a byte, so the text is twice kMD5DigestSize long.
std::string HexDigest(const uint8_t* digest) {
    std::string text;
    for (size_t i = 0; i < Hash::kMD5DigestSize; ++i) {
        text += String::HexDigit(digest[i] >> 4);
        text += String::HexDigit(digest[i]);
    }
    return text;
}

// Owns the buffer; the offsets count from its start and mean nothing without it.
class V2Patch : public Patch {
public:
    V2Patch(std::unique_ptr<PatchBuffer> buffer, uint64_t patchAt, uint64_t md5At, uint64_t transformAt)
        : m_patchAt(patchAt), m_md5At(md5At), m_transformAt(transformAt), m_buffer(std::move(buffer)) {}

    uint32_t GetSourceSize() const override { return Word(Chunk(m_patchAt) + 8); }
    uint32_t GetTargetSize() const override { return Word(Chunk(m_patchAt) + 12); }
    uint32_t GetTransformType() const override { return Word(Chunk(m_transformAt) + 8); }
    const char* GetTypeName() const override { return "v2patch"; }
    uint32_t GetTransformOffset() const override { return uint32_t(m_transformAt + kTransformHeaderSize); }

    const uint8_t* GetTransformData(uint32_t* length) override {
        const uint32_t size = Word(Chunk(m_transformAt) + 4);
        *length = size - uint32_t(kTransformHeaderSize);
        // The stored chunk size counts its header, so the payload is that size less
        // kTransformHeaderSize.
        return m_buffer->DataAt(m_transformAt + kTransformHeaderSize, *length);
    }

    bool Apply(const uint8_t* source, uint64_t sourceLength, uint8_t* target,
               uint64_t targetLength) override {
        // Asks for the chunk's full stored size, not just its fixed part, since ApplyTransform
        // trusts the size field and has no buffer end to check against.
        const uint8_t* chunk = m_buffer->DataAt(m_transformAt, Word(Chunk(m_transformAt) + 4));
        return chunk != nullptr && ApplyTransform(chunk, target, targetLength, source, sourceLength);
    }

    // True when the source's MD5 equals the stored digest, with text left untouched; false with
    // both digests in text otherwise.
    bool DescribeMismatch(const uint8_t* source, uint64_t sourceLength, std::string* text) override {
        uint8_t actual[Hash::kMD5DigestSize];
        Hash::MD5Digest(actual, source, size_t(sourceLength));
        const uint8_t* expected = Chunk(m_md5At) + 8;
        if (std::memcmp(actual, expected, sizeof actual) == 0) {
            return true;
        }
        *text = "(MD5 mismatch: expected 0x" + HexDigest(expected) + ", actual 0x" + HexDigest(actual) + ".)";
        return false;
    }

private:
    // The factory made each chunk's fixed part present.
    const uint8_t* Chunk(uint64_t at) const { return m_buffer->DataAt(at, 0); }

    uint64_t m_patchAt;
    uint64_t m_md5At;
    uint64_t m_transformAt;
    std::unique_ptr<PatchBuffer> m_buffer;
};

}  // namespace

std::unique_ptr<Patch> MakeV2Patch(std::unique_ptr<PatchBuffer> buffer, uint64_t patchAt, uint64_t md5At,
                                   uint64_t transformAt) {
    // When the allocation fails the result is empty, and the buffer is released all the same.
    return std::unique_ptr<Patch>(new (std::nothrow) V2Patch(std::move(buffer), patchAt, md5At, transformAt));
}

bool ApplyTransform(const uint8_t* transformChunk, uint8_t* target, uint64_t targetLength,
                    const uint8_t* source, uint64_t sourceLength) {
    // A size below the header's would wrap the unsigned subtraction for payloadLength into a huge
    // length.
    if (transformChunk == nullptr || Word(transformChunk + 4) < kTransformHeaderSize) {
        return false;
    }
    const uint32_t tag = Word(transformChunk + 8);
    const uint8_t* payload = transformChunk + kTransformHeaderSize;
    const uint64_t payloadLength = Word(transformChunk + 4) - kTransformHeaderSize;
    if (tag == kTagBsd0) {
        std::vector<uint8_t> block;
        // Bias 0 makes the stream's stored size the exact length of the block.
        return DecodeRunLength(payload, payloadLength, 0, &block) &&
               ApplyBsdiff40(block.data(), block.size(), target, targetLength, source, sourceLength);
    }
    if (tag == kTagBsdp) {
        return ApplyBsdiff40(payload, payloadLength, target, targetLength, source, sourceLength);
    }
    // Unequal lengths skip this branch and end in the error below.
    if (tag == kTagCopy && targetLength == sourceLength) {
        if (targetLength != 0) {
            // memmove lets source and target overlap.
            std::memmove(target, source, size_t(targetLength));
        }
        return true;
    }
    // Refused without pushing an error, unlike an unknown tag.
    if (tag == kTagCoup) {
        return false;
    }
    Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - apply patch error %u %u %u %u", "ApplyTransform", tag,
                     unsigned(payloadLength), unsigned(targetLength), unsigned(sourceLength));
    return false;
}

}  // namespace Korvanta::Patch
