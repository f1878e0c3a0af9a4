// The identity block and the machine identifier.
#include "core/sys/MachineId.h"

#include <cstring>

#include "core/hash/SHA1.h"
#include "core/sys/CpuInfo.h"
#include "core/sys/HardwareInfo.h"
#include "core/sys/MacAddress.h"
#include "core/sys/Names.h"
#include "core/sys/Volume.h"

namespace Korvanta::Sys {
namespace {

// Packs the host name, network address, processor, memory and volume facts into one fixed-layout
// block and digests it into the identifier. Nothing is cached here, so a changed fact gives a
// different identifier on the next call. Numbers go in by shifts, lowest byte first (0x0102
// becomes 02 01), so the processor's own byte order has no effect.
void StoreLittleEndian(uint8_t* at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// Ties the offsets to the buffer sizes: 0 + 256 = 256, 256 + 8 = 264, 288 + 8 = 296.
static_assert(kIdentityHostNameOffset + kHostNameSize == kIdentityMacOffset);
static_assert(kIdentityMacOffset + kMacAddressBufferSize == kIdentityCpuOffset);
static_assert(kIdentityVolumeOffset + 8 == kIdentityBlockSize);

void BuildMachineIdentityBlock(uint8_t block[kIdentityBlockSize]) {
    std::memset(block, 0, kIdentityBlockSize);

    char host[kHostNameSize] = {};
    GetHostName(host);
    std::memcpy(block + kIdentityHostNameOffset, host, strnlen(host, kHostNameSize));

    GetPrimaryMacAddress(block + kIdentityMacOffset);

    CpuInfo cpu{};
    GetCpuInfo(&cpu);
    // Four 4-byte values at 264, 268, 272 and 276 end where the memory size starts, at 280.
    const int32_t cpuFields[4] = {cpu.m_kind, cpu.m_simdFlags, cpu.m_physicalCores, cpu.m_logicalCpus};
    for (size_t i = 0; i < 4; ++i) {
        StoreLittleEndian(block + kIdentityCpuOffset + 4 * i, static_cast<uint32_t>(cpuFields[i]), 4);
    }

    StoreLittleEndian(block + kIdentityMemoryOffset, GetPhysicalMemory(), 8);
    StoreLittleEndian(block + kIdentityVolumeOffset, GetVolumeTotalBytes(), 8);
}

void ComputeMachineId(uint8_t id[kMachineIdSize]) {
    uint8_t block[kIdentityBlockSize];
    BuildMachineIdentityBlock(block);
    uint8_t digest[Hash::kSHA1DigestSize];
    Hash::SHA1Digest(digest, block, sizeof block);
    std::memcpy(id, digest, kMachineIdSize);
}

bool GetMachineId(uint8_t id[kMachineIdSize]) {
    ComputeMachineId(id);
    return true;
}

bool MachineIdEquals(const uint8_t* a, const uint8_t* b) {
    // Two null pointers do not count as equal.
    return a != nullptr && b != nullptr && std::memcmp(a, b, kMachineIdSize) == 0;
}

}  // namespace Korvanta::Sys
