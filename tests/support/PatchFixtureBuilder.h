// Patch fixtures for tests, written from the patch formats' description: a
// single-triple BSDIFF40 block (difference over the common length, the rest
// as extra), the run-length encoder, the chunked and legacy wrappers and the
// 28-byte header of a patched file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KvTest {

using Bytes = std::vector<uint8_t>;

// Sign-magnitude 32-bit number as the BSDIFF40 variant stores it.
uint32_t SignMagnitudeWord(int64_t value);

// One triple (x = common length, y = the rest, z = 0); none for an empty target.
Bytes BuildBsdiff40(const Bytes& source, const Bytes& target);
// A stored size of bytes.size() + bias, then literal and zero runs.
Bytes EncodeRunLength(const Bytes& bytes, uint32_t bias);

std::array<uint8_t, 16> FixtureMD5(const Bytes& bytes);

struct ChunkedPatchOptions {
    std::string m_transform = "BSD0";                // "BSD0", "BSDP", "COPY", "COUP" or any other tag
    bool m_md5AfterTransform = false;                // the chunks out of order
    Bytes m_extraChunk;                              // a whole chunk placed between "MD5_" and "XFRM"
    std::array<uint8_t, 16>* m_sourceMD5 = nullptr;  // in place of the source's own
};
// "PTCH", "MD5_", "XFRM" over the source and target; the payload matches the
// transform ("BSD0": run-length over BSDIFF40, "BSDP": BSDIFF40, else empty).
Bytes BuildChunkedPatch(const Bytes& source, const Bytes& target, const ChunkedPatchOptions& options = {});

// The 24-byte legacy header (type 1, 2, 4, 16 or 32) and its payload: the
// target for the copies, BSDIFF40 for 2, run-length (bias 24) for 4.
Bytes BuildLegacyPatch(uint8_t type, const Bytes& source, const Bytes& target);

// The header a patched file stores before its patch: 28, 0x80000000, the
// patch length and the patch's MD5.
Bytes WrapDeltaHeader(const Bytes& patch);

}  // namespace KvTest
