// Compress: every listed pass on the same input, each into a place that holds
// neither the best result so far nor its own stage input, the smallest kept.
#include <algorithm>

#include "archive/compression/ArcComp.h"
#include "archive/compression/ArcCompMethod.h"
#include "archive/compression/Overlap.h"
#include "core/error/ErrorState.h"
#include "core/memory/Buffers.h"
#include "core/memory/Memory.h"

namespace System_ArcComp {
namespace {

constexpr size_t kInlineScratch = 16384;

bool IsTwoStage(uint8_t type) {
    return type == kTypeSparseZlib || type == kTypeSparseBzip2;
}

// Checked before any work, so that a refused list never touches out, which
// may be the caller's input.
bool CheckPasses(uint32_t passCount, const CompressionPass* passes, bool* anyTwoStage) {
    *anyTwoStage = false;
    for (uint32_t i = 0; i < passCount; ++i) {
        CompressPlan plan;
        if (!PlanCompression(passes[i].m_type, &plan)) {
            Korvanta::File::PushError(passes[i].m_type,
                                      "System_ArcComp::Compress - Unrecognized Compression Type",
                                      Korvanta::File::kOriginArchive);
            return false;
        }
        *anyTwoStage = *anyTwoStage || IsTwoStage(passes[i].m_type);
    }
    return true;
}

// Runs one coder with one byte less than its input as capacity; false when
// it gained nothing.
bool RunStage(CompressorFunction stage, uint8_t* out, const uint8_t* in, uint32_t inLength, uint8_t option,
              uint32_t* produced) {
    if (inLength < 2) {
        return false;
    }
    const uint32_t capacity = inLength - 1;
    *produced = capacity;
    int32_t reserved = 0;
    stage(out, produced, in, inLength, &reserved, option);
    return *produced < capacity;
}

// One pass into target + 1, leaving room for the type byte. A second stage
// reads the first stage's output from the stage area.
bool RunPass(const CompressionPass& pass, uint8_t* target, uint8_t* stageArea, const uint8_t* in,
             uint32_t inLength, uint32_t* produced) {
    CompressPlan plan;
    PlanCompression(pass.m_type, &plan);
    if (!plan.m_second) {
        return RunStage(plan.m_first, target + 1, in, inLength, pass.m_option, produced);
    }
    uint32_t firstLength = 0;
    return RunStage(plan.m_first, stageArea, in, inLength, pass.m_option, &firstLength) &&
           RunStage(plan.m_second, target + 1, stageArea, firstLength, pass.m_option, produced);
}

}  // namespace

bool Compress(void* out, uint32_t* outLength, uint8_t* checksumFlag, const void* in, uint32_t inLength,
              uint32_t passCount, const CompressionPass* passes) {
    uint8_t* const output = static_cast<uint8_t*>(out);
    const uint8_t* const input = static_cast<const uint8_t*>(in);
    *checksumFlag = 0;
    bool anyTwoStage = false;
    if (!CheckPasses(passCount, passes, &anyTwoStage)) {
        return false;
    }

    const bool overlap = RangesOverlap(output, std::max(*outLength, inLength), input, inLength);
    const uint8_t* best = input;
    uint32_t bestLength = inLength;
    uint8_t bestType = 0;

    // Places a pass may write its result into: out unless it overlaps in,
    // then as many areas as it takes to alternate with the best result.
    const size_t resultAreas = (overlap ? 1 : 0) + (passCount > 1 ? 1 : 0);
    const size_t areas = resultAreas + (anyTwoStage ? 1 : 0);
    Korvanta::Util::AutoBuffer<kInlineScratch> scratch;
    size_t scratchSize = 0;
    const bool haveScratch =
        Korvanta::Memory::CheckedMul(areas, inLength, &scratchSize) && scratch.SetSize(scratchSize);
    if (haveScratch && inLength >= 2) {
        uint8_t* targets[2] = {};
        size_t targetCount = 0;
        if (!overlap) {
            targets[targetCount++] = output;
        }
        for (size_t i = 0; i < resultAreas; ++i) {
            targets[targetCount++] = scratch.Data() + i * inLength;
        }
        uint8_t* stageArea = anyTwoStage ? scratch.Data() + resultAreas * inLength : nullptr;

        for (uint32_t i = 0; i < passCount; ++i) {
            uint8_t* target = targets[0] != best ? targets[0] : targets[1];
            uint32_t produced = 0;
            if (RunPass(passes[i], target, stageArea, input, inLength, &produced) && produced < bestLength) {
                target[0] = passes[i].m_type;
                best = target;
                bestLength = produced + 1;
                bestType = passes[i].m_type;
            }
        }
    }

    if (best != output && bestLength != 0) {
        Korvanta::Memory::Copy(output, best, bestLength);
    }
    *outLength = bestLength;
    *checksumFlag = (bestType == kTypeZlib || bestType == kTypeBzip2 || bestType == kTypeLzma) ? 0 : 1;
    return true;
}

}  // namespace System_ArcComp
