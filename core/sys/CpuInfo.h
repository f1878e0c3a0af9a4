// Korvanta::Sys processor facts: the CpuInfo record, the SIMD flags and the
// processor counts, each gathered once and kept for the process.
#pragma once

#include <cstdint>

namespace Korvanta::Sys {

// SIMD flag bits.
constexpr int32_t kSimdMmx = 0x2;
constexpr int32_t kSimdSse = 0x4;
constexpr int32_t kSimdSse2 = 0x10;
constexpr int32_t kSimdAltiVec = 0x20;
constexpr int32_t kSimdSse3 = 0x80;
constexpr int32_t kSimdSse4 = 0x100;

// Field order is part of the machine identity (fields 7 to 10 go into it).
struct CpuInfo {
    int32_t m_model;
    int32_t m_extModel;
    int32_t m_family;
    int32_t m_extFamily;
    int32_t m_stepping;
    int32_t m_signature;
    int32_t m_kind;  // always 1
    int32_t m_simdFlags;
    int32_t m_physicalCores;
    int32_t m_logicalCpus;
    int32_t m_packages;
};

// Copies the process-wide record, gathering it on the first call; a fact
// the machine does not tell leaves its field 0. Always true.
bool GetCpuInfo(CpuInfo* info);

int32_t GetSimdFlags();
// Cores, or logical processors where the machine does not count cores.
int32_t GetPhysicalCoreCount();
int32_t GetLogicalCpuCount();
// 1 where the machine does not count packages.
int32_t GetPackageCount();

}  // namespace Korvanta::Sys
