// The zero-run ("sparse") coder of type 0x20: a big-endian length, then
// literal runs of 1 to 128 bytes and zero runs of 3 to 130 bytes, each run
// clipped by the decoder to what is still missing of the declared length.
#include <algorithm>
#include <cstring>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/ExpansionLimits.h"

namespace System_ArcComp {
namespace {

constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kLiteralFlag = 0x80;
constexpr uint32_t kMaxLiteralRun = 128;
constexpr uint32_t kMinZeroRun = 3;
constexpr uint32_t kMaxZeroRun = kMaxZeroRunLength;

// Output that may never reach the capacity: a write that would end at or
// past it fails, and the coder then gives up.
class SparseWriter {
public:
    SparseWriter(uint8_t* out, uint32_t capacity) : m_out(out), m_capacity(capacity) {}

    bool Put(const uint8_t* data, uint32_t count) {
        if (uint64_t(m_used) + count >= m_capacity) {
            return false;
        }
        std::memcpy(m_out + m_used, data, count);
        m_used += count;
        return true;
    }
    bool PutByte(uint8_t value) { return Put(&value, 1); }
    uint32_t Used() const { return m_used; }

private:
    uint8_t* m_out;
    uint32_t m_capacity;
    uint32_t m_used = 0;
};

bool PutLiteralRun(SparseWriter& writer, const uint8_t* data, uint32_t count) {
    return writer.PutByte(uint8_t(kLiteralFlag | (count - 1))) && writer.Put(data, count);
}

// 129 bytes cannot be one run; they go out as 1 + 128.
bool PutLiterals(SparseWriter& writer, const uint8_t* data, uint32_t count) {
    while (count > kMaxLiteralRun + 1) {
        if (!PutLiteralRun(writer, data, kMaxLiteralRun)) {
            return false;
        }
        data += kMaxLiteralRun;
        count -= kMaxLiteralRun;
    }
    if (count == kMaxLiteralRun + 1) {
        if (!PutLiteralRun(writer, data, 1)) {
            return false;
        }
        data += 1;
        count -= 1;
    }
    return count == 0 || PutLiteralRun(writer, data, count);
}

// A rest of 131 to 133 zeros would leave 1 to 3 after a full run, fewer than
// a zero run can hold; 3 go first instead.
bool PutZeros(SparseWriter& writer, uint32_t count) {
    while (count > kMaxZeroRun + kMinZeroRun) {
        if (!writer.PutByte(uint8_t(kMaxZeroRun - kMinZeroRun))) {
            return false;
        }
        count -= kMaxZeroRun;
    }
    if (count > kMaxZeroRun) {
        if (!writer.PutByte(0)) {
            return false;
        }
        count -= kMinZeroRun;
    }
    return count == 0 || writer.PutByte(uint8_t(count - kMinZeroRun));
}

bool IsZeroRunAt(const uint8_t* in, uint32_t position) {
    return in[position] == 0 && in[position + 1] == 0 && in[position + 2] == 0;
}

}  // namespace

void SparseCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t*, uint8_t) {
    if (*length <= kHeaderSize) {
        return;
    }
    SparseWriter writer(out, *length);
    const uint8_t header[kHeaderSize] = {uint8_t(inLength >> 24), uint8_t(inLength >> 16),
                                         uint8_t(inLength >> 8), uint8_t(inLength)};
    if (!writer.Put(header, kHeaderSize)) {
        return;
    }
    uint32_t position = 0;
    while (inLength - position >= 4) {
        uint32_t zeroStart = position;
        while (zeroStart + kMinZeroRun <= inLength && !IsZeroRunAt(in, zeroStart)) {
            ++zeroStart;
        }
        if (zeroStart + kMinZeroRun > inLength) {
            zeroStart = inLength;  // no zero run ahead: the rest is literal
        }
        uint32_t zeroEnd = zeroStart;
        while (zeroEnd < inLength && in[zeroEnd] == 0) {
            ++zeroEnd;
        }
        if (!PutLiterals(writer, in + position, zeroStart - position) ||
            !PutZeros(writer, zeroEnd - zeroStart)) {
            return;
        }
        position = zeroEnd;
    }
    // The last one to three bytes: a control announcing more than remains,
    // which the decoder's clipping turns into exactly the rest.
    if (position < inLength) {
        const bool allZero = std::all_of(in + position, in + inLength, [](uint8_t b) { return b == 0; });
        if (allZero) {
            if (!writer.PutByte(uint8_t(kMaxZeroRun - kMinZeroRun))) {
                return;
            }
        } else if (!writer.PutByte(uint8_t(kLiteralFlag | (kMaxLiteralRun - 1))) ||
                   !writer.Put(in + position, inLength - position)) {
            return;
        }
    }
    *length = writer.Used();
}

// A control byte yields at most a zero run of 130 bytes, so a length the
// runs cannot reach fails before its room is taken.
bool SparseDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength) {
    if (inLength < kHeaderSize + 1) {
        return false;
    }
    const uint32_t declared = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    const uint64_t reachable = uint64_t(inLength - kHeaderSize) * (kMaxZeroRun);
    if (declared > out.Capacity() || declared > reachable || !out.Reserve(declared)) {
        return false;
    }
    uint32_t length = declared;
    if (!SparseDecompress(out.Data(), &length, in, inLength)) {
        return false;
    }
    *produced = length;
    return true;
}

// Literal runs are bounded by the input that remains, and a stream whose runs
// end before the declared length fails instead of leaving a gap.
bool SparseDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    if (inLength < kHeaderSize + 1) {
        return false;
    }
    const uint32_t declared = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    if (declared > *length) {
        return false;
    }
    uint32_t produced = 0;
    uint32_t position = kHeaderSize;
    while (produced < declared) {
        if (position >= inLength) {
            return false;
        }
        const uint8_t control = in[position++];
        const uint32_t missing = declared - produced;
        if (control & kLiteralFlag) {
            const uint32_t count = std::min((control & 0x7Fu) + 1, missing);
            if (count > inLength - position) {
                return false;
            }
            std::memcpy(out + produced, in + position, count);
            position += count;
            produced += count;
        } else {
            const uint32_t count = std::min((control & 0x7Fu) + kMinZeroRun, missing);
            std::memset(out + produced, 0, count);
            produced += count;
        }
    }
    *length = declared;
    return true;
}

}  // namespace System_ArcComp
