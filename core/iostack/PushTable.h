// The table that turns a layer-flag set into the layers of its stack, in
// push order, and the places in it that the archive library fills with its
// own layers when it starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/iostack/IOLayer.h"

namespace System_Vessa {

// The layers of archived files. Until one is registered, a flag set that
// needs it has no stack.
enum class ArchiveLayer : uint32_t {
    kArchiveFile,      // 0x2
    kDelta,            // 0x400
    kAttribute,        // 0x8
    kPatchMetadata,    // 0x200
    kChunkValidation,  // 0x4000
    kCount,
};

// Fills (or, with null, empties) an archive layer's place. The template must
// live for the rest of the process: built stacks keep copies of its slots.
// Stacks built before a place changes stay with the records that hold them;
// records made afterwards get stacks built with the new layer.
void RegisterArchiveLayer(ArchiveLayer layer, const IOLayer* layerTemplate);
const IOLayer* GetArchiveLayer(ArchiveLayer layer);
// Counts the changes of the archive layers' places.
uint32_t ArchiveLayerGeneration();

// The number of steps of the push table: no flag set pushes more.
constexpr size_t kMaxPushedLayers = 12;

// Writes the templates the flags select, first lowest, and their number.
// False when a selected archive layer is not registered.
bool SelectLayers(uint32_t flags, const IOLayer** out /* kMaxPushedLayers */, size_t* count);

}  // namespace System_Vessa
