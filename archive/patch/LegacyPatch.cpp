// The legacy patch: a 24-byte header with the source's CRC-32 and sizes,
// then the transform payload.
#include <cstdio>
#include <cstring>

#include "archive/patch/PatchChunks.h"
#include "archive/patch/PatchObjects.h"
#include "archive/patch/PatchTransforms.h"
#include "core/hash/Checksums.h"

namespace Korvanta::Patch {
namespace {

// Applies a patch whose fixed header is followed directly by one payload. The constructor copies
// the header fields out of the buffer, and Apply first matches the source against them, then picks
// a decoder by tag. BSDIFF40 payloads go to ApplyBsdiff40, after run-length decoding for one of
// the two types, while whole-target payloads are copied straight across.
constexpr uint64_t kLegacyHeaderSize = 24;
// Taken off the length word that opens a run-length payload: a stored 1024 stands for 1000 decoded
// bytes.
constexpr uint32_t kLegacyRunLengthBias = 24;

uint32_t Word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// These are the same five values that the factory's IsLegacyType admits, so a new type has to be
// added in both places.
uint32_t TagOfType(uint8_t type) {
    switch (type) {
        case 1:
            return kTagCopy;
        case 2:
            return kTagBsdp;
        case 4:
            return kTagBsd0;
        case 16:
            return kTagCpog;
        case 32:
            return kTagCoup;
        default:
            return 0;
    }
}

class LegacyPatch : public Patch {
public:
    explicit LegacyPatch(std::unique_ptr<PatchBuffer> buffer) : m_buffer(std::move(buffer)) {
        // The pointer is used without a null test, so the buffer must already have passed the
        // factory's header check.
        const uint8_t* header = m_buffer->DataAt(0, kLegacyHeaderSize);
        m_type = header[3];
        m_tag = TagOfType(m_type);
        // Little-endian words follow the type byte: CRC at 4, source size at 8, target size at 12.
        m_sourceCrc = Word(header + 4);
        m_sourceSize = Word(header + 8);
        m_targetSize = Word(header + 12);
    }

    uint32_t GetSourceSize() const override { return m_sourceSize; }
    uint32_t GetTargetSize() const override { return m_targetSize; }
    uint32_t GetTransformType() const override { return m_tag; }
    const char* GetTypeName() const override { return "legacy"; }
    uint32_t GetTransformOffset() const override { return uint32_t(kLegacyHeaderSize); }

    // The factory's check guarantees at least 24 bytes, so the length cannot wrap; a patch of
    // exactly 24 bytes gives length 0. The pointer is into the patch's own buffer and dies with
    // it.
    const uint8_t* GetTransformData(uint32_t* length) override {
        *length = m_buffer->Size() - uint32_t(kLegacyHeaderSize);
        return m_buffer->DataAt(kLegacyHeaderSize, *length);
    }

    bool Apply(const uint8_t* source, uint64_t sourceLength, uint8_t* target,
               uint64_t targetLength) override {
        // The cheap size tests run first, so the CRC is computed only over a source of exactly the
        // expected length.
        if (targetLength < m_targetSize || sourceLength != m_sourceSize ||
            Hash::CRC32(source, size_t(sourceLength)) != m_sourceCrc) {
            return false;
        }
        if (m_tag == kTagBsdp || m_tag == kTagBsd0) {
            const uint8_t* whole = m_buffer->Data();
            if (whole == nullptr || m_buffer->Size() < 32) {
                return false;
            }
            const uint8_t* payload = whole + kLegacyHeaderSize;
            const uint64_t payloadLength = m_buffer->Size() - kLegacyHeaderSize;
            // Type 4 wraps its BSDIFF40 block in run-length coding; type 2 stores the block as it
            // is.
            if (m_type == 4) {
                std::vector<uint8_t> block;
                return DecodeRunLength(payload, payloadLength, kLegacyRunLengthBias, &block) &&
                       ApplyBsdiff40(block.data(), block.size(), target, targetLength, source, sourceLength);
            }
            // ApplyBsdiff40 wants targetLength to equal the size stored in the block, which is
            // stricter than the test above: a 120-byte buffer for a 100-byte target passes there
            // and is refused here.
            return ApplyBsdiff40(payload, payloadLength, target, targetLength, source, sourceLength);
        }
        if (m_tag == kTagCoup) {
            m_buffer->Data();
            return false;
        }
        // "COPY" and "CPOG" carry the whole target; one that would not fit
        // the target buffer is refused rather than written past it.
        uint32_t length = 0;
        const uint8_t* payload = GetTransformData(&length);
        if (payload == nullptr || length > targetLength) {
            return false;
        }
        if (length != 0) {
            std::memcpy(target, payload, length);
        }
        return true;
    }

    // Compares the CRC alone, not the length, and leaves the text untouched on a match.
    bool DescribeMismatch(const uint8_t* source, uint64_t sourceLength, std::string* text) override {
        const uint32_t actual = Hash::CRC32(source, size_t(sourceLength));
        if (actual == m_sourceCrc) {
            return true;
        }
        // The finished line is 55 characters plus the terminator, so it fits.
        char line[64];
        std::snprintf(line, sizeof line, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", m_sourceCrc,
                      actual);
        *text = line;
        return false;
    }

private:
    uint8_t m_type = 0;
    uint32_t m_tag = 0;
    uint32_t m_sourceCrc = 0;
    uint32_t m_sourceSize = 0;
    uint32_t m_targetSize = 0;
    std::unique_ptr<PatchBuffer> m_buffer;
};

}  // namespace

std::unique_ptr<Patch> MakeLegacyPatch(std::unique_ptr<PatchBuffer> buffer) {
    return std::unique_ptr<Patch>(new (std::nothrow) LegacyPatch(std::move(buffer)));
}

}  // namespace Korvanta::Patch
