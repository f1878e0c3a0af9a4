// The 64-byte block buffering that MD5 and SHA-1 share: counts the message
// in bits and feeds whole blocks to the digest's compression function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Korvanta::Hash::Detail {

constexpr size_t kBlockSize = 64;

// count: the message length in bits, low word first; buffer holds the
// partial block. Compress(state, blocks, n) compresses n whole blocks into
// state; runs of whole blocks go to it straight from the caller's data in
// one call.
template <typename Compress>
void UpdateBlocks(uint32_t count[2], uint8_t buffer[kBlockSize], uint32_t* state, const void* data,
                  size_t length, Compress compress) {
    if (length == 0) {
        return;
    }
    const auto* input = static_cast<const uint8_t*>(data);
    size_t used = (count[0] >> 3) & 0x3F;

    const uint32_t lowBits = uint32_t(length << 3);
    count[0] += lowBits;
    if (count[0] < lowBits) {
        ++count[1];
    }
    count[1] += uint32_t(length >> 29);

    if (used != 0) {
        const size_t room = kBlockSize - used;
        if (length < room) {
            std::memcpy(buffer + used, input, length);
            return;
        }
        std::memcpy(buffer + used, input, room);
        compress(state, buffer, 1);
        input += room;
        length -= room;
    }
    if (length >= kBlockSize) {
        const size_t blocks = length / kBlockSize;
        compress(state, input, blocks);
        input += blocks * kBlockSize;
        length -= blocks * kBlockSize;
    }
    if (length != 0) {
        std::memcpy(buffer, input, length);
    }
}

// Bytes of padding (one 0x80, then zeros) that bring the message to 56
// bytes into a block, leaving room for the 8-byte bit count.
inline size_t PaddingLength(const uint32_t count[2]) {
    const size_t used = (count[0] >> 3) & 0x3F;
    return used < 56 ? 56 - used : 120 - used;
}

inline const uint8_t* Padding() {
    static const uint8_t kPadding[kBlockSize] = {0x80};
    return kPadding;
}

}  // namespace Korvanta::Hash::Detail
