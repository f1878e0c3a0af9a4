// Bitfield helpers: making, bit access with atomic byte operations, counting.
#include "streaming/storage/Bitfield.h"

#include <array>
#include <atomic>
#include <cstring>

#include "core/memory/Memory.h"

namespace Korvanta::Storage {
namespace {

// Bits sit least significant first in bytes that are read and written with relaxed atomic
// operations, so writers of neighbouring bits in one byte do not undo each other. A heap bitfield
// is two allocations, record and data: the record carries the callback that frees the data, and
// whoever destroys the bitfield frees the record after calling it. The single-bit calls check
// their index, while the span and word helpers at the end leave that to the caller.
void FreeData(void* context) {
    Memory::Free(context);
}

// Filled at compile time with the number of set bits in each byte value; entry 0x0B, binary 1011,
// is 3.
constexpr std::array<uint8_t, 256> MakeBitCounts() {
    std::array<uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int bits = 0;
        for (int v = value; v != 0; v >>= 1) {
            bits += v & 1;
        }
        table[static_cast<size_t>(value)] = static_cast<uint8_t>(bits);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kBitCounts = MakeBitCounts();

// The relaxed load reads the byte whole but orders no other memory, so a bit seen here says
// nothing about writes made elsewhere.
uint8_t LoadByte(const Bitfield* bitfield, int32_t index) {
    return std::atomic_ref<uint8_t>(bitfield->m_data[index]).load(std::memory_order_relaxed);
}

bool InRange(const Bitfield* bitfield, int32_t bit) {
    return bitfield != nullptr && bitfield->m_data != nullptr && bit >= 0 && bit < bitfield->m_bitCount;
}

// A heap bitfield whose data is its own allocation, freed on release.
Bitfield* MakeHeapBitfield(int64_t bitCount, uint32_t dataFlags) {
    // Tested while still 64 bits wide, so the narrowing below cannot lose anything.
    if (bitCount < 0 || bitCount > kMaxBitfieldBits) {
        return nullptr;
    }
    const int32_t bits = static_cast<int32_t>(bitCount);
    const int32_t bytes = BitfieldBytesFor(bits);
    auto* record = static_cast<Bitfield*>(Memory::Allocate(sizeof(Bitfield), Memory::kZeroFill));
    // One byte at least, so an empty bitfield still has data to point at.
    auto* data =
        static_cast<uint8_t*>(Memory::Allocate(static_cast<size_t>(bytes > 0 ? bytes : 1), dataFlags));
    if (record == nullptr || data == nullptr) {
        Memory::Free(record);
        Memory::Free(data);
        return nullptr;
    }
    // The data pointer doubles as the release context, which is how FreeData gets it.
    InitBitfield(record, data, bits, data, &FreeData);
    return record;
}

}  // namespace

Bitfield* MakeZeroedBitfield(int64_t bitCount) {
    return MakeHeapBitfield(bitCount, Memory::kZeroFill);
}

Bitfield* MakeBitfieldFromBytes(int64_t bitCount, const uint8_t* source) {
    if (source == nullptr && bitCount > 0) {
        return nullptr;
    }
    // No zero fill is asked for, because the copy overwrites all m_byteCount bytes.
    Bitfield* bitfield = MakeHeapBitfield(bitCount, 0);
    if (bitfield != nullptr && bitfield->m_byteCount > 0) {
        std::memcpy(bitfield->m_data, source, static_cast<size_t>(bitfield->m_byteCount));
    }
    return bitfield;
}

void InitBitfield(Bitfield* bitfield, uint8_t* data, int32_t bitCount, void* context,
                  BitfieldRelease release) {
    bitfield->m_data = data;
    bitfield->m_bitCount = bitCount;
    bitfield->m_byteCount = BitfieldBytesFor(bitCount);
    bitfield->m_releaseContext = context;
    bitfield->m_release = release;
}

// Bit 10 is in byte 1 (10 >> 3) under mask 0x04 (1 << 2). An index out of range is ignored without
// a report.
void SetBit(Bitfield* bitfield, int32_t bit) {
    if (InRange(bitfield, bit)) {
        std::atomic_ref<uint8_t>(bitfield->m_data[bit >> 3])
            .fetch_or(static_cast<uint8_t>(1u << (bit & 7)), std::memory_order_relaxed);
    }
}

void ClearBit(Bitfield* bitfield, int32_t bit) {
    if (InRange(bitfield, bit)) {
        std::atomic_ref<uint8_t>(bitfield->m_data[bit >> 3])
            .fetch_and(static_cast<uint8_t>(~(1u << (bit & 7))), std::memory_order_relaxed);
    }
}

bool TestBit(const Bitfield* bitfield, int32_t bit) {
    return InRange(bitfield, bit) && (LoadByte(bitfield, bit >> 3) & (1u << (bit & 7))) != 0;
}

// Whole bytes are compared with 0xFF and the remainder by mask: last = 10 means 11 bits, so byte 0
// must be 0xFF and byte 1 must have its low 3 bits set, mask 0x07.
bool AllSetThrough(const Bitfield* bitfield, int32_t last) {
    if (last < 0) {
        return true;
    }
    if (!InRange(bitfield, last)) {
        return false;
    }
    const int32_t wholeBytes = (last + 1) >> 3;
    for (int32_t i = 0; i < wholeBytes; ++i) {
        if (LoadByte(bitfield, i) != 0xFF) {
            return false;
        }
    }
    const int32_t rest = (last + 1) & 7;
    if (rest == 0) {
        return true;
    }
    const uint8_t mask = static_cast<uint8_t>((1u << rest) - 1);
    return (LoadByte(bitfield, wholeBytes) & mask) == mask;
}

int64_t CountSetBitsInBytes(const uint8_t* bytes, size_t count) {
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        total += kBitCounts[bytes[i]];
    }
    return total;
}

// Adds up whole bytes, so spare bits past m_bitCount in the last byte must be zero for this to be
// a count of blocks.
int64_t CountSetBits(const Bitfield* bitfield) {
    if (bitfield == nullptr || bitfield->m_data == nullptr) {
        return 0;
    }
    int64_t total = 0;
    for (int32_t i = 0; i < bitfield->m_byteCount; ++i) {
        total += kBitCounts[LoadByte(bitfield, i)];
    }
    return total;
}

// Bits 10 to 25 give first byte 1 and a count of 3. The span points into the live data, not a
// copy.
ByteSpan BitfieldByteSpan(const Bitfield* bitfield, int32_t first, int32_t last) {
    const int32_t firstByte = first >> 3;
    return ByteSpan{bitfield->m_data + firstByte, firstByte, (last >> 3) - firstByte + 1};
}

// Bit 33 is in word 1 under mask 0x40000000.
void ClearBitMsbFirst(uint32_t* words, int32_t bit) {
    words[bit / 32] &= ~(0x80000000u >> (bit & 31));
}

}  // namespace Korvanta::Storage
