// The chunk-validation layer (0x4000) of the per-handle I/O stacks; it is
// registered in the push table when the library starts.
#pragma once

#include "core/iostack/IOLayer.h"

namespace System_Vessa {

// Puts the layer into its place in the push table and its base setter into
// the file layers' hook; runs among the static initialisers.
void RegisterChunkValidationLayer();

}  // namespace System_Vessa
