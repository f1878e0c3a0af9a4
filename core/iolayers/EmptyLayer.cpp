// System_Vessa::EmptyLayer: a layer that defines nothing, so a stack with it
// behaves like the same stack without it.
#include "core/iolayers/CoreLayers.h"

namespace System_Vessa {

constinit const IOLayer EmptyLayer::kTemplate = MakeIOLayer(0, {});

}  // namespace System_Vessa
