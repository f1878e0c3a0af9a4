// The LZMA coder of type 0x12 over the LZMA SDK's C encoder and decoder,
// whose working memory comes from the calling thread's scratch arena. The
// decoder works in steps over output that grows as bytes come, and answers
// as the SDK's one-call decode into the whole capacity would.
#include "archive/compression/LzmaCoder.h"

#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>

#include <cstddef>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/LzmaStreams.h"
#include "archive/compression/ScratchArena.h"

namespace System_ArcComp {
namespace {

constexpr int kFastBytes = 64;
constexpr uint32_t kMaxDictionaryBits = 26;
constexpr uint32_t kLengthOffset = 1 + LZMA_PROPS_SIZE;
constexpr SizeT kRangeCoderInitSize = 5;  // the SDK's one-call decode needs this much stream

// The SDK hands back the ISzAlloc it was given; the arena rides behind it.
struct ScratchAllocator {
    ISzAlloc m_interface;
    ArcCompScratchArena* m_arena;
};
static_assert(std::is_standard_layout_v<ScratchAllocator> && offsetof(ScratchAllocator, m_interface) == 0);

void* AllocThunk(void* allocator, size_t size) {
    return ScratchAlloc(static_cast<ScratchAllocator*>(allocator)->m_arena, 1, size);
}

void FreeThunk(void* allocator, void* address) {
    ScratchFree(static_cast<ScratchAllocator*>(allocator)->m_arena, address);
}

ScratchAllocator MakeScratchAllocator() {
    return {{AllocThunk, FreeThunk}, ResetThreadScratchArena()};
}

}  // namespace

uint32_t LzmaDictionarySize(uint64_t inLength) {
    uint32_t size = 1;
    for (uint32_t bits = 0; bits < kMaxDictionaryBits && (inLength >> bits) != 0; ++bits) {
        size <<= 1;
    }
    return size;
}

int32_t LzmaCompressToMemory(const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t capacity,
                             uint32_t* producedLength, ISzAlloc* alloc) {
    CLzmaEncHandle encoder = LzmaEnc_Create(alloc);
    if (!encoder) {
        return -1;
    }
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.algo = 1;  // the normal (optimising) coder, not the fast one
    properties.dictSize = LzmaDictionarySize(inLength);
    properties.fb = kFastBytes;

    int32_t result = 0;
    Byte header[kLzmaFrameSize] = {0};
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_SetProps(encoder, &properties) != SZ_OK ||
        LzmaEnc_WriteProperties(encoder, header + 1, &propertiesSize) != SZ_OK) {
        result = -1;
    } else {
        for (uint32_t i = 0; i < 8; ++i) {
            header[kLengthOffset + i] = Byte(inLength >> (8 * i));
        }
        COutStreamMemory output(out, capacity);
        CInStreamMemory input(in, inLength);
        if (!output.Write(header, sizeof header)) {
            result = 1;
        } else {
            const SRes coded =
                LzmaEnc_Encode(encoder, &output.m_interface, &input.m_interface, nullptr, alloc, alloc);
            if (output.m_overflow) {
                result = 1;
            } else if (coded != SZ_OK) {
                result = -1;
            }
        }
        *producedLength = output.m_written > UINT32_MAX ? UINT32_MAX : uint32_t(output.m_written);
    }
    LzmaEnc_Destroy(encoder, alloc, alloc);
    return result;
}

void LzmaCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t*, uint8_t) {
    ScratchAllocator allocator = MakeScratchAllocator();
    uint32_t produced = 0;
    if (LzmaCompressToMemory(in, inLength, out, *length, &produced, &allocator.m_interface) == 0) {
        *length = produced;
    } else {
        *length = inLength;
    }
}

// The output is the dictionary: it only ever grows, so every match the
// decoder accepts lies inside it, exactly as in one buffer of the capacity.
bool LzmaDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength) {
    ScratchAllocator allocator = MakeScratchAllocator();
    if (inLength < kLzmaFrameSize || in[0] != 0 || in[1] > kLzmaMaxPropertiesByte) {
        return false;
    }
    *produced = 0;
    const Byte* const stream = in + kLzmaFrameSize;
    const SizeT streamLength = inLength - kLzmaFrameSize;
    if (streamLength < kRangeCoderInitSize) {
        return false;
    }
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    if (LzmaDec_AllocateProbs(&decoder, in + 1, LZMA_PROPS_SIZE, &allocator.m_interface) != SZ_OK) {
        return false;
    }
    decoder.dic = out.Data();
    decoder.dicBufSize = out.Room();
    LzmaDec_Init(&decoder);
    SizeT consumed = 0;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes result = SZ_OK;
    for (;;) {
        SizeT taken = streamLength - consumed;
        result =
            LzmaDec_DecodeToDic(&decoder, out.Room(), stream + consumed, &taken, LZMA_FINISH_ANY, &status);
        consumed += taken;
        // Only a stop for room goes on, and only below the capacity.
        if (result != SZ_OK || decoder.dicPos < out.Room() || status == LZMA_STATUS_FINISHED_WITH_MARK ||
            status == LZMA_STATUS_NEEDS_MORE_INPUT || out.Room() == out.Capacity()) {
            break;
        }
        if (!out.Grow()) {
            result = SZ_ERROR_MEM;
            break;
        }
        decoder.dic = out.Data();
        decoder.dicBufSize = out.Room();
    }
    if (result == SZ_OK && status == LZMA_STATUS_NEEDS_MORE_INPUT) {
        result = SZ_ERROR_INPUT_EOF;
    }
    LzmaDec_FreeProbs(&decoder, &allocator.m_interface);
    if (result != SZ_OK) {
        return false;
    }
    *produced = uint32_t(decoder.dicPos);
    return true;
}

bool LzmaDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    DecodeOutput output(out, *length);
    return LzmaDecode(output, length, in, inLength);
}

}  // namespace System_ArcComp
