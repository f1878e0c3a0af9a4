// BSDIFF40 application and run-length decoding, every read bounded by its block.
#include "archive/patch/PatchTransforms.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Korvanta::Patch {
namespace {

// Rebuilds a target from a BSDIFF40 block, and expands the run-length coding that such a block may
// be wrapped in. ApplyBsdiff40 checks the header and splits the rest into control, difference and
// extra data, then lets each control triple say how much of the other two to use. Each read
// position is tested against its own part before use. A false return can come after part of the
// target has been written, so callers must discard it then.
constexpr uint64_t kBsdiffHeaderSize = 32;
constexpr uint64_t kTripleSize = 12;
// A control byte produces at most this many bytes.
constexpr uint64_t kLongestRun = 128;

uint32_t Word(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

bool ApplyBsdiff40(const uint8_t* block, uint64_t blockLength, uint8_t* target, uint64_t targetLength,
                   const uint8_t* source, uint64_t sourceLength) {
    if (block == nullptr || blockLength < kBsdiffHeaderSize || std::memcmp(block, "BSDIFF40", 8) != 0) {
        return false;
    }
    const int64_t controlLength = SignMagnitude(Word(block + 8));
    const int64_t differenceLength = SignMagnitude(Word(block + 16));
    const int64_t targetSize = SignMagnitude(Word(block + 24));
    if (controlLength < 0 || differenceLength < 0 || targetSize < 0 || uint64_t(targetSize) != targetLength) {
        return false;
    }
    // The three blocks lie back to back inside the block.
    const uint64_t room = blockLength - kBsdiffHeaderSize;
    // The control length is tested first so that the second subtraction cannot wrap. For a
    // 100-byte block the room is 68; with 24 control and 30 difference bytes, 14 are left as extra
    // data.
    if (uint64_t(controlLength) > room || uint64_t(differenceLength) > room - uint64_t(controlLength)) {
        return false;
    }
    const uint8_t* control = block + kBsdiffHeaderSize;
    const uint8_t* difference = control + controlLength;
    const uint8_t* extra = difference + differenceLength;
    const uint64_t extraLength = room - uint64_t(controlLength) - uint64_t(differenceLength);

    uint64_t controlAt = 0;
    uint64_t differenceAt = 0;
    uint64_t extraAt = 0;
    uint64_t targetAt = 0;
    int64_t sourceAt = 0;
    while (targetAt < targetLength) {
        // Even a triple that produces nothing uses up 12 control bytes, so this test also
        // guarantees that the loop ends.
        if (kTripleSize > uint64_t(controlLength) - controlAt) {
            return false;
        }
        // The triple gives difference bytes to add to the source, extra bytes to copy, and a
        // source move. From the start, (4, 2, -3) writes 6 target bytes and leaves sourceAt at 4 -
        // 3 = 1.
        const int64_t x = SignMagnitude(Word(control + controlAt));
        const int64_t y = SignMagnitude(Word(control + controlAt + 4));
        const int64_t z = SignMagnitude(Word(control + controlAt + 8));
        controlAt += kTripleSize;
        // Lengths cannot be negative; a source move can.
        if (x < 0 || y < 0) {
            return false;
        }
        if (uint64_t(x) > targetLength - targetAt ||
            uint64_t(x) > uint64_t(differenceLength) - differenceAt) {
            return false;
        }
        std::memcpy(target + targetAt, difference + differenceAt, size_t(x));
        for (int64_t i = 0; i < x; ++i) {
            const int64_t from = sourceAt + i;
            // The source position may lie before or past the source; there the difference byte
            // stays as copied. Elsewhere the sum wraps at 256, so 250 + 10 gives 4.
            if (from >= 0 && uint64_t(from) < sourceLength) {
                target[targetAt + uint64_t(i)] = uint8_t(target[targetAt + uint64_t(i)] + source[from]);
            }
        }
        differenceAt += uint64_t(x);
        targetAt += uint64_t(x);
        if (uint64_t(y) > targetLength - targetAt || uint64_t(y) > extraLength - extraAt) {
            return false;
        }
        std::memcpy(target + targetAt, extra + extraAt, size_t(y));
        extraAt += uint64_t(y);
        targetAt += uint64_t(y);
        sourceAt += x + z;
    }
    // Filling the target is not enough: leftover bytes in any of the three parts make the patch
    // fail.
    return controlAt == uint64_t(controlLength) && differenceAt == uint64_t(differenceLength) &&
           extraAt == extraLength;
}

bool DecodeRunLength(const uint8_t* stream, uint64_t streamLength, uint32_t bias, std::vector<uint8_t>* out) {
    if (stream == nullptr || streamLength < 4) {
        return false;
    }
    const uint32_t stored = Word(stream);
    if (stored < bias) {
        return false;
    }
    const uint64_t length = stored - bias;
    // Bounds the allocation by what the input could produce: 14 stream bytes leave 10 after the
    // length word, so more than 1280 is refused.
    if (length > kLongestRun * (streamLength - 4)) {
        return false;
    }
    try {
        // The zeros matter: runs without stored bytes are never written below, only stepped over.
        out->assign(size_t(length), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t at = 4;
    uint64_t written = 0;
    while (at < streamLength && written < length) {
        const uint8_t c = stream[at++];
        // The low seven bits hold the run length less one, cut to the space left. 0x82 copies the
        // next 3 bytes, while 0x05 leaves 6 zeros.
        const uint64_t run = std::min<uint64_t>((c & 0x7Fu) + 1, length - written);
        if ((c & 0x80u) != 0) {
            if (run > streamLength - at) {
                return false;
            }
            std::memcpy(out->data() + written, stream + at, size_t(run));
            at += run;
        }
        written += run;
    }
    return true;
}

}  // namespace Korvanta::Patch
