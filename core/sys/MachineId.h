// Korvanta::Sys machine identity: the 296-byte identity block and the
// 16-byte machine identifier digested from it. The identifier stands for
// the machine, so nothing here logs or prints it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Sys {

constexpr size_t kMachineIdSize = 16;
using MachineId = uint8_t[kMachineIdSize];

// Layout of the identity block; numbers are little-endian.
constexpr size_t kIdentityBlockSize = 296;
constexpr size_t kIdentityHostNameOffset = 0;    // 256 bytes, zero-padded
constexpr size_t kIdentityMacOffset = 256;       // 6 bytes and 2 zero bytes
constexpr size_t kIdentityCpuOffset = 264;       // u32 kind, SIMD flags, cores, logical processors
constexpr size_t kIdentityMemoryOffset = 280;    // u64 physical memory bytes
constexpr size_t kIdentityVolumeOffset = 288;    // u64 total bytes of the working directory's volume

// Zero-fills the block and puts each fact at its place; a fact that cannot
// be read stays zero (the host name then reads "<unknown>").
void BuildMachineIdentityBlock(uint8_t block[kIdentityBlockSize]);

// The first 16 bytes of the SHA-1 digest of the identity block.
void ComputeMachineId(uint8_t id[kMachineIdSize]);

// ComputeMachineId; always true.
bool GetMachineId(uint8_t id[kMachineIdSize]);

// True when both are given and their 16 bytes are equal.
bool MachineIdEquals(const uint8_t* a, const uint8_t* b);

}  // namespace Korvanta::Sys
