// The processor facts, each gathered once under a once-guard so that threads
// asking at the same time all see the one finished value.
#include "core/sys/CpuInfo.h"

#include "core/CoreTesting.h"
#include "core/lock/Atomic.h"
#include "platform/MachineFacts.h"

namespace Korvanta::Sys {
namespace {

// Answers questions about the processor from values asked of the platform once and then kept. A
// getter passes its Kept record and a gathering function to Keep, which runs the function under
// the record's once-guard and hands it m_value to fill. The gathering function must therefore cast
// its pointer to the record's own T. GatherCpuInfo calls the other getters while its own guard is
// running, which works because each value has a separate guard.
template <typename T>
struct Kept {
    Lock::OnceRecord m_once;
    T m_value{};
};

Kept<int32_t> g_simdFlags;
Kept<int32_t> g_physicalCores;
Kept<int32_t> g_logicalCpus;
Kept<int32_t> g_packages;
Kept<CpuInfo> g_cpuInfo;

// A failed query and an out-of-range number both come out as 0, so callers cannot tell them from a
// reported 0.
int32_t Number(const char* name) {
    int64_t value = 0;
    if (!Platform::QueryMachineNumber(name, &value) || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

template <typename T>
const T& Keep(Kept<T>* kept, void (*gather)(void*)) {
    Lock::CallOnce(&kept->m_once, gather, &kept->m_value);
    return kept->m_value;
}

void GatherSimdFlags(void* out) {
    struct Bit {
        const char* name;
        int32_t flag;
    };
    static const Bit kBits[] = {
        {"hw.optional.mmx", kSimdMmx},   {"hw.optional.sse", kSimdSse},   {"hw.optional.sse2", kSimdSse2},
        {"hw.optional.sse3", kSimdSse3}, {"hw.optional.sse4", kSimdSse4}, {"hw.optional.altivec", kSimdAltiVec},
    };
    int32_t flags = 0;
    for (const Bit& bit : kBits) {
        if (Number(bit.name) != 0) {
            flags |= bit.flag;
        }
    }
    *static_cast<int32_t*>(out) = flags;
}

void GatherPhysicalCores(void* out) {
    // Falls back to the hw.ncpu count when the physical one is unknown; the result is 0 only when
    // neither gives a number.
    int32_t cores = Number("hw.physicalcpu");
    *static_cast<int32_t*>(out) = cores != 0 ? cores : Number("hw.ncpu");
}

void GatherLogicalCpus(void* out) { *static_cast<int32_t*>(out) = Number("hw.ncpu"); }

// Number is not used here, because a failed query must give 1 while a reported 0 is passed on as
// 0.
void GatherPackages(void* out) {
    int64_t value = 0;
    bool known = Platform::QueryMachineNumber("hw.packages", &value) && value >= INT32_MIN && value <= INT32_MAX;
    *static_cast<int32_t*>(out) = known ? static_cast<int32_t>(value) : 1;
}

void GatherCpuInfo(void* out) {
    CpuInfo info{};
    info.m_model = Number("machdep.cpu.model");
    info.m_extModel = Number("machdep.cpu.extmodel");
    info.m_family = Number("machdep.cpu.family");
    info.m_extFamily = Number("machdep.cpu.extfamily");
    info.m_stepping = Number("machdep.cpu.stepping");
    info.m_signature = Number("machdep.cpu.signature");
    info.m_kind = 1;
    info.m_simdFlags = GetSimdFlags();
    info.m_physicalCores = GetPhysicalCoreCount();
    info.m_logicalCpus = GetLogicalCpuCount();
    info.m_packages = GetPackageCount();
    *static_cast<CpuInfo*>(out) = info;
}

// Reopens the guard so that the next getter gathers again. The relaxed stores order nothing
// between threads, so no other thread may be asking for the value meanwhile.
template <typename T>
void Forget(Kept<T>* kept) {
    kept->m_once.done.store(0, std::memory_order_relaxed);
    kept->m_once.entries.store(0, std::memory_order_relaxed);
    kept->m_value = T{};
}

}  // namespace

int32_t GetSimdFlags() { return Keep(&g_simdFlags, GatherSimdFlags); }

int32_t GetPhysicalCoreCount() { return Keep(&g_physicalCores, GatherPhysicalCores); }

int32_t GetLogicalCpuCount() { return Keep(&g_logicalCpus, GatherLogicalCpus); }

int32_t GetPackageCount() { return Keep(&g_packages, GatherPackages); }

bool GetCpuInfo(CpuInfo* info) {
    const CpuInfo& kept = Keep(&g_cpuInfo, GatherCpuInfo);
    if (info != nullptr) {
        *info = kept;
    }
    return true;
}

void ResetCachesForTesting() {
    Forget(&g_simdFlags);
    Forget(&g_physicalCores);
    Forget(&g_logicalCpus);
    Forget(&g_packages);
    // The record holds copies of the four values above, so it has to be forgotten along with them.
    Forget(&g_cpuInfo);
}

}  // namespace Korvanta::Sys
