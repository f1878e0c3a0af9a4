// Decompress for a reader that must not take a unit's declared length up
// front: the coders write into scratch memory that grows with what they
// yield (never past the declared length), and the reader takes the bytes
// from there once the unit is decoded.
#include "archive/compression/ArcComp.h"
#include "archive/compression/ArcCompMethod.h"
#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "core/error/ErrorState.h"

namespace System_ArcComp {

bool DecompressInSteps(const void* in, uint32_t inLength, uint32_t expected, DecodedUnitSink take,
                       void* context) {
    const auto* input = static_cast<const uint8_t*>(in);
    if (inLength == 0 || expected < inLength) {
        return false;
    }
    if (inLength == expected) {
        return take(context, input, inLength);
    }
    DecompressPlan plan;
    if (!PlanDecompression(input[0], &plan)) {
        Korvanta::File::PushError(input[0], "System_ArcComp::Decompress - Unrecognized Compression Type",
                                  Korvanta::File::kOriginArchive);
        return false;
    }
    DecodeOutput first(expected);
    uint32_t produced = 0;
    if (!plan.m_first(first, &produced, input + 1, inLength - 1)) {
        return false;
    }
    if (!plan.m_second) {
        return take(context, first.Data(), produced);
    }
    DecodeOutput second(expected);
    uint32_t final = 0;
    return plan.m_second(second, &final, first.Data(), produced) && take(context, second.Data(), final);
}

}  // namespace System_ArcComp
