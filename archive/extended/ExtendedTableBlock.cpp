// Decoding a stored extended table block. Its head is not enciphered; the
// data size in it decides whether the body was compressed, and bounds what
// decompression may produce.
#include "archive/extended/ExtendedTableBlock.h"

#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/extended/ExtendedBytes.h"
#include "archive/extended/ExtendedLimits.h"

using ExtendedBytes::Load32;

bool DecodeNewFormatTable(uint8_t* block, uint64_t storedSize, Korvanta::Util::HeapBuffer* scratch,
                          uint32_t key, uint32_t tag, const uint8_t** outData, uint64_t* outLength,
                          bool* compressed) {
    *outData = nullptr;
    *outLength = 0;
    *compressed = false;
    if (block == nullptr || storedSize < kExtendedBlockHeadSize ||
        storedSize - kExtendedBlockHeadSize > kMaxExtendedTableData || Load32(block) != tag) {
        return false;
    }
    const uint64_t dataSize = Load32(block + 8);
    uint8_t* body = block + kExtendedBlockHeadSize;
    const uint64_t bodySize = storedSize - kExtendedBlockHeadSize;
    System_Vessa::DecryptBlock(body, bodySize, key);
    if (bodySize == dataSize) {
        *outData = body;
        *outLength = dataSize;
        return true;
    }
    if (dataSize == 0 || dataSize > kMaxExtendedTableData ||
        (scratch->Size() < dataSize && !scratch->SetSize(dataSize))) {
        return false;
    }
    uint32_t produced = uint32_t(dataSize);
    if (!System_ArcComp::Decompress(scratch->Data(), &produced, body, uint32_t(bodySize)) ||
        produced > dataSize) {
        return false;
    }
    *outData = scratch->Data();
    *outLength = produced;
    *compressed = true;
    return true;
}
