// System_Vessa::BaseOffsetLayer: the record's bytes start at its base offset
// in the file beneath (where an archive starts inside its file). The shifted
// offset stays in the request, so the caller sees it afterwards.
#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"

namespace System_Vessa {
namespace {

bool Shift(const IOLayer* node, IORequest* request) {
    if (__builtin_add_overflow(request->m_offset, request->m_record->m_baseOffset, &request->m_offset)) {
        return false;
    }
    return PassDown(node, request);
}

bool GetSize(const IOLayer* node, IORequest* request) {
    if (!PassDown(node, request)) {
        return false;
    }
    request->m_offset -= request->m_record->m_baseOffset;
    return true;
}

}  // namespace

// clang-format off
constinit const IOLayer BaseOffsetLayer::kTemplate = MakeIOLayer(kLayerNoBaseOffset, {
    {kIORead, Shift},
    {kIOWrite, Shift},
    {kIOGetSize, GetSize},
    {kIOSetSize, Shift},
});
// clang-format on

}  // namespace System_Vessa
