// System_Vessa::DefaultLayer, the bottom of every stack: nothing beneath it
// answers anything, so it ends every operation that reaches it.
#pragma once

#include "core/iostack/IOLayer.h"

namespace System_Vessa {

// Every operation answers false, except GetPhysicalAddressSpan, which answers
// true and leaves offset and amount as they are.
struct DefaultLayer {
    static const IOLayer kTemplate;
};

}  // namespace System_Vessa
