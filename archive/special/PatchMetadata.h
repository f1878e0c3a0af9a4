// "(patch_metadata)": free text about an archive's patches, loaded once and
// handed out with its terminating zero.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct ArchiveRecord;

namespace Korvanta::Util {
class HeapBuffer;
}

// The text's length is kept in 32 bits.
constexpr uint64_t kMaxPatchMetadataSize = 0xFFFFFFFEu;

// Under the record's patch-metadata lock; a missing file leaves the text
// unloaded, so that the next call tries again. The answer is whether it is loaded.
bool LoadPatchMetadata(ArchiveRecord* record);
