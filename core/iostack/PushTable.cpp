// The push table: which flag pushes which layer, in the order the layers lie
// from the bottom up, and the archive library's places in it.
#include "core/iostack/PushTable.h"

#include <atomic>

#include "core/iolayers/CoreLayers.h"
#include "core/iolayers/IOAlignUnit.h"

namespace System_Vessa {
namespace {

constexpr size_t kArchiveLayerCount = static_cast<size_t>(ArchiveLayer::kCount);
std::atomic<const IOLayer*> g_archiveLayers[kArchiveLayerCount];
std::atomic<uint32_t> g_generation{0};

// A step is taken when every flag of m_required is set and none of
// m_excluded; it pushes a core template or the archive layer of its place.
struct PushStep {
    uint32_t m_required;
    uint32_t m_excluded;
    const IOLayer* m_core;
    ArchiveLayer m_archive;
};

constexpr ArchiveLayer kNone = ArchiveLayer::kCount;

// One base layer at most: the archive file layer, else the memory layer,
// else the plain-file layer. Without any of the three no base layer is
// pushed (a chunk-validation record reads through its parent).
constexpr PushStep kPushTable[] = {
    {kLayerArchiveFile, 0, nullptr, ArchiveLayer::kArchiveFile},
    {kLayerMemory, kLayerArchiveFile, &MemoryLayer::kTemplate, kNone},
    {kLayerFile, kLayerArchiveFile | kLayerMemory, &FileLayer::kTemplate, kNone},
    {0, kLayerNoBaseOffset, &BaseOffsetLayer::kTemplate, kNone},
    {kLayerDelta, 0, nullptr, ArchiveLayer::kDelta},
    {kLayerAttribute, 0, nullptr, ArchiveLayer::kAttribute},
    {kLayerEmpty, 0, &EmptyLayer::kTemplate, kNone},
    {kLayerVerifiedWrite, 0, &VerifiedWriteLayer::kTemplate, kNone},
    {kLayerVerifiedWrite, 0, &IOAlignUnit::kTemplate, kNone},
    {kLayerPatchMetadata, 0, nullptr, ArchiveLayer::kPatchMetadata},
    {kLayerChunkValidation, 0, nullptr, ArchiveLayer::kChunkValidation},
    {kLayerLocking, 0, &LockingLayer::kTemplate, kNone},  // always the top
};
static_assert(sizeof(kPushTable) / sizeof(kPushTable[0]) == kMaxPushedLayers);

}  // namespace

void RegisterArchiveLayer(ArchiveLayer layer, const IOLayer* layerTemplate) {
    if (layer < ArchiveLayer::kCount && g_archiveLayers[static_cast<size_t>(layer)].exchange(
                                            layerTemplate, std::memory_order_acq_rel) != layerTemplate) {
        g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

uint32_t ArchiveLayerGeneration() {
    return g_generation.load(std::memory_order_acquire);
}

const IOLayer* GetArchiveLayer(ArchiveLayer layer) {
    if (layer >= ArchiveLayer::kCount) {
        return nullptr;
    }
    return g_archiveLayers[static_cast<size_t>(layer)].load(std::memory_order_acquire);
}

bool SelectLayers(uint32_t flags, const IOLayer** out, size_t* count) {
    size_t n = 0;
    for (const PushStep& step : kPushTable) {
        if ((flags & step.m_required) != step.m_required || (flags & step.m_excluded) != 0) {
            continue;
        }
        const IOLayer* layer = step.m_core ? step.m_core : GetArchiveLayer(step.m_archive);
        if (!layer) {
            return false;
        }
        out[n++] = layer;
    }
    *count = n;
    return true;
}

}  // namespace System_Vessa
