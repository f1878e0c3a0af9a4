// Decompress: a stored unit is copied; a compressed one goes through the
// coders its type byte names, each given the expected length as capacity,
// and any scratch memory grows with what they write.
#include "archive/ArcFile.h"
#include "archive/compression/ArcComp.h"
#include "archive/compression/ArcCompMethod.h"
#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/Overlap.h"
#include "core/error/ErrorState.h"
#include "core/memory/Memory.h"
#include "core/string/Printf.h"

namespace System_ArcComp {
namespace {

void PushSizeError(uint32_t expected, const uint8_t* in, uint32_t inLength) {
    char message[Korvanta::String::kPrintf1024Size];
    // An empty unit has no type byte to read, so 0 is reported in its place.
    Korvanta::String::SPrintf1024(message, "%s - size error %u %u %u", "Decompress", expected, inLength,
                                  inLength ? unsigned(in[0]) : 0u);
    Korvanta::File::PushError(ARCFILE_ERROR_INVALID_PARAMETER, message, Korvanta::File::kOriginArchive);
}

}  // namespace

bool Decompress(void* out, uint32_t* outLength, const void* in, uint32_t inLength) {
    uint8_t* const output = static_cast<uint8_t*>(out);
    const uint8_t* const input = static_cast<const uint8_t*>(in);
    // The caller's length is the capacity on entry and stays as it was on every failure.
    const uint32_t expected = *outLength;
    // The empty case has to be refused before input[0] is read as the type below.
    if (expected < inLength || inLength == 0) {
        PushSizeError(expected, input, inLength);
        return false;
    }
    // Equal lengths are the only mark of a stored unit. Such a unit has no type byte, so its first
    // byte is already data.
    if (inLength == expected) {
        if (output != input) {
            Korvanta::Memory::Copy(output, input, inLength);
        }
        return true;
    }
    DecompressPlan plan;
    if (!PlanDecompression(input[0], &plan)) {
        Korvanta::File::PushError(input[0], "System_ArcComp::Decompress - Unrecognized Compression Type",
                                  Korvanta::File::kOriginArchive);
        return false;
    }

    // Scratch memory takes the first of two stages, or a single stage whose
    // input lies in out; it grows only as the stage writes.
    const uint8_t* stageIn = input + 1;
    // Cannot wrap, as inLength is at least 1 here; a unit that is a type byte alone gives the
    // stage an empty input.
    const uint32_t stageLength = inLength - 1;
    uint32_t produced = 0;
    // Writing straight to out is possible only when the stage cannot overwrite input it has still
    // to read. With two stages the first result needs a place of its own, since the second reads
    // it while filling out.
    if (!plan.m_second && !RangesOverlap(output, expected, input, inLength)) {
        DecodeOutput direct(output, expected);
        if (!plan.m_first(direct, &produced, stageIn, stageLength)) {
            return false;
        }
    } else {
        // The first of two stages gets the same limit as the final output, so the form between the
        // stages may not take more than expected bytes either.
        DecodeOutput scratch(expected);
        if (!plan.m_first(scratch, &produced, stageIn, stageLength)) {
            return false;
        }
        if (plan.m_second) {
            // The first stage is done with the input by now, so out may be overwritten even where
            // the two ranges overlap.
            DecodeOutput direct(output, expected);
            // The second stage reports through produced as well, so the length of its input is set
            // aside first.
            const uint32_t middle = produced;
            if (!plan.m_second(direct, &produced, scratch.Data(), middle)) {
                return false;
            }
        } else {
            Korvanta::Memory::Copy(output, scratch.Data(), produced);
        }
    }
    *outLength = produced;
    return true;
}

// There is no type byte here: the whole input goes to the explode decoder. Input longer than
// *outLength is not refused up front as in Decompress. Empty input succeeds only if *outLength is
// 0 too; otherwise the decoder runs out of input and the call fails.
bool DecompressImploded(void* out, uint32_t* outLength, const void* in, uint32_t inLength) {
    if (inLength == *outLength) {
        if (out != in) {
            Korvanta::Memory::Copy(out, in, inLength);
        }
        return true;
    }
    uint8_t* output = static_cast<uint8_t*>(out);
    const uint8_t* input = static_cast<const uint8_t*>(in);
    if (!RangesOverlap(output, *outLength, input, inLength)) {
        return ExplodeDecompress(output, outLength, input, inLength);
    }
    // With overlapping ranges, blocks delivered straight to out could destroy input not yet
    // decoded, so they are gathered here and copied once the decoder has finished.
    DecodeOutput scratch(*outLength);
    uint32_t produced = 0;
    if (!ExplodeDecode(scratch, &produced, input, inLength)) {
        return false;
    }
    Korvanta::Memory::Copy(output, scratch.Data(), produced);
    *outLength = produced;
    return true;
}

}  // namespace System_ArcComp
