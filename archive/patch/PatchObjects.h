// The concrete patch objects, made only by the factory.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/patch/Patch.h"

namespace Korvanta::Patch {

// Chunk positions inside the buffer; each chunk's fixed part is present.
std::unique_ptr<Patch> MakeV2Patch(std::unique_ptr<PatchBuffer> buffer, uint64_t patchAt, uint64_t md5At,
                                   uint64_t transformAt);
// The buffer holds a checked 24-byte header.
std::unique_ptr<Patch> MakeLegacyPatch(std::unique_ptr<PatchBuffer> buffer);

}  // namespace Korvanta::Patch
