// The patch fixture builder.
#include "tests/support/PatchFixtureBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/hash/MD5.h"

namespace KvTest {
namespace {

// Builds patch files in memory from a source and a target, for tests to feed to a patch reader.
// The small writers append little-endian words, tags and byte blocks to a growing vector.
// BuildBsdiff40 makes the inner block, EncodeRunLength may pack it, and the chunked and legacy
// builders put headers with sizes and checksums around the result. WrapDeltaHeader takes a
// finished patch, so it comes last. Nothing is shared between calls.
void Put32(Bytes* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(uint8_t(value >> (8 * i)));
    }
}

void Put64Low(Bytes* out, uint32_t value) {
    Put32(out, value);
    Put32(out, 0);
}

void PutTag(Bytes* out, const std::string& tag) {
    for (size_t i = 0; i < 4; ++i) {
        out->push_back(i < tag.size() ? uint8_t(tag[i]) : uint8_t(' '));
    }
}

void Append(Bytes* out, const Bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

}  // namespace

// The sign sits in bit 31 and the rest is the plain magnitude, so -5 gives 0x80000005, not two's
// complement. The magnitude has to fit in 31 bits.
uint32_t SignMagnitudeWord(int64_t value) {
    return value < 0 ? 0x80000000u | uint32_t(-value) : uint32_t(value);
}

// The result is a 32-byte header, the control words, the differences and the extra bytes. A 5-byte
// source and an 8-byte target give common = 5 and 3 extra bytes, so 32 + 12 + 5 + 3 = 52 bytes.
Bytes BuildBsdiff40(const Bytes& source, const Bytes& target) {
    const size_t common = std::min(source.size(), target.size());
    Bytes control;
    if (!target.empty()) {
        Put32(&control, uint32_t(common));
        Put32(&control, uint32_t(target.size() - common));
        Put32(&control, 0);
    }
    Bytes out(8);
    std::memcpy(out.data(), "BSDIFF40", 8);
    Put64Low(&out, SignMagnitudeWord(int64_t(control.size())));
    Put64Low(&out, SignMagnitudeWord(int64_t(common)));
    Put64Low(&out, SignMagnitudeWord(int64_t(target.size())));
    Append(&out, control);
    for (size_t i = 0; i < common; ++i) {
        // The subtraction wraps modulo 256: 0x01 over 0xFF is stored as 0x02. Equal bytes become
        // zeros, which the run-length form packs well.
        out.push_back(uint8_t(target[i] - source[i]));
    }
    out.insert(out.end(), target.begin() + long(common), target.end());
    return out;
}

// A control byte below 0x80 stands for that many zeros plus one; with the top bit set, its low
// seven bits plus one count the literals that follow. With bias 0, {0, 0, 0, 5, 6} becomes the
// size 5, then 02, then 81 05 06. Runs stop at 128 so that run - 1 fits in seven bits.
Bytes EncodeRunLength(const Bytes& bytes, uint32_t bias) {
    Bytes out;
    Put32(&out, uint32_t(bytes.size()) + bias);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t run = 0;
        if (bytes[at] == 0) {
            while (at + run < bytes.size() && bytes[at + run] == 0 && run < 128) {
                ++run;
            }
            out.push_back(uint8_t(run - 1));
        } else {
            while (at + run < bytes.size() && bytes[at + run] != 0 && run < 128) {
                ++run;
            }
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + run));
        }
        at += run;
    }
    return out;
}

std::array<uint8_t, 16> FixtureMD5(const Bytes& bytes) {
    std::array<uint8_t, 16> digest{};
    Korvanta::Hash::MD5Digest(digest.data(), bytes.data(), bytes.size());
    return digest;
}

Bytes BuildChunkedPatch(const Bytes& source, const Bytes& target, const ChunkedPatchOptions& options) {
    Bytes header;
    PutTag(&header, "PTCH");
    Put32(&header, 0);
    Put32(&header, uint32_t(source.size()));
    Put32(&header, uint32_t(target.size()));

    Bytes md5;
    PutTag(&md5, "MD5_");
    // The chunk size counts the whole chunk: 4 for the tag, 4 for this word and two digests of 16.
    Put32(&md5, 40);
    const auto sourceMD5 = options.m_sourceMD5 != nullptr ? *options.m_sourceMD5 : FixtureMD5(source);
    const auto targetMD5 = FixtureMD5(target);
    md5.insert(md5.end(), sourceMD5.begin(), sourceMD5.end());
    md5.insert(md5.end(), targetMD5.begin(), targetMD5.end());

    Bytes payload;
    if (options.m_transform == "BSD0") {
        payload = EncodeRunLength(BuildBsdiff40(source, target), 0);
    } else if (options.m_transform == "BSDP") {
        payload = BuildBsdiff40(source, target);
    }
    Bytes transform;
    PutTag(&transform, "XFRM");
    // The 12 covers the chunk's tag, this size and the transform's tag, so a transform without
    // payload still stores 12.
    Put32(&transform, uint32_t(12 + payload.size()));
    PutTag(&transform, options.m_transform);
    Append(&transform, payload);

    Bytes out = header;
    if (options.m_md5AfterTransform) {
        Append(&out, options.m_extraChunk);
        Append(&out, transform);
        Append(&out, md5);
    } else {
        Append(&out, md5);
        Append(&out, options.m_extraChunk);
        Append(&out, transform);
    }
    return out;
}

Bytes BuildLegacyPatch(uint8_t type, const Bytes& source, const Bytes& target) {
    Bytes out;
    // The first byte is the header's length: 4 single bytes, three 32-bit words and one 64-bit
    // field make 24.
    out.push_back(24);
    out.push_back(0);
    out.push_back(4);
    out.push_back(type);
    Put32(&out, uint32_t(crc32(0, source.data(), uInt(source.size()))));
    Put32(&out, uint32_t(source.size()));
    Put32(&out, uint32_t(target.size()));
    Put64Low(&out, 0);
    if (type == 2) {
        Append(&out, BuildBsdiff40(source, target));
    } else if (type == 4) {
        // The bias equals the header's length, so a 52-byte block is stored with the size 76.
        Append(&out, EncodeRunLength(BuildBsdiff40(source, target), 24));
    } else if (type == 1 || type == 16) {
        Append(&out, target);
    }
    return out;
}

Bytes WrapDeltaHeader(const Bytes& patch) {
    Bytes out;
    Put32(&out, 28);
    Put32(&out, 0x80000000u);
    Put32(&out, uint32_t(patch.size()));
    // The digest covers the patch alone, not the 12 bytes already written before it.
    const auto digest = FixtureMD5(patch);
    out.insert(out.end(), digest.begin(), digest.end());
    Append(&out, patch);
    return out;
}

}  // namespace KvTest
