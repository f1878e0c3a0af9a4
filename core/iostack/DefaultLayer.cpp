// The default bottom layer's template.
#include "core/iostack/DefaultLayer.h"

namespace System_Vessa {
namespace {

// Ends each operation at the bottom of a stack. Close and Flush are refused as well, so a layer
// that passes them down to here gets false back.
bool Refuse(const IOLayer*, IORequest*) {
    return false;
}
// The span stays as the layers above left it in the request.
bool KeepSpan(const IOLayer*, IORequest*) {
    return true;
}

}  // namespace

// clang-format off
constinit const IOLayer DefaultLayer::kTemplate = MakeIOLayer(0, {
    {kIOOpen, Refuse},
    {kIOClose, Refuse},
    {kIORead, Refuse},
    {kIOWrite, Refuse},
    {kIOFlush, Refuse},
    {kIOGetSize, Refuse},
    {kIOSetSize, Refuse},
    {kIOSetPosition, Refuse},
    {kIOReopen, Refuse},
    {kIOReleaseBuffers, Refuse},
    {kIOGetPhysicalAddressSpan, KeepSpan},
});
// clang-format on

}  // namespace System_Vessa
