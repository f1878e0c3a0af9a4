// The compressor table and the stage plans of the combined types.
#include "archive/compression/ArcCompMethod.h"

#include "archive/compression/Coders.h"

namespace System_ArcComp {
namespace {

// Maps a type byte to the one or two coders that handle it, for storing and for reading back.
// Planning a compression finds single types in kMethods through this search and spells out the
// combined ones; planning a decompression is a switch alone, so a new type needs an entry on both
// sides.
CompressorFunction FindCompressor(uint8_t type) {
    for (const ArcCompMethod& method : kMethods) {
        if (method.m_type == type) {
            return method.m_compress;
        }
    }
    return nullptr;
}

}  // namespace

const ArcCompMethod kMethods[kMethodCount] = {
    {kTypeSparse, SparseCompress}, {kTypeZlib, ZlibCompress}, {kTypeImplode, ImplodeCompress},
    {kTypeBzip2, Bzip2Compress},   {kTypeLzma, LzmaCompress},
};

bool PlanCompression(uint8_t type, CompressPlan* plan) {
    switch (type) {
        // The combined types have no row in kMethods, so without their own cases they would be
        // refused as unknown.
        case kTypeSparseZlib:
            *plan = {SparseCompress, ZlibCompress};
            return true;
        case kTypeSparseBzip2:
            *plan = {SparseCompress, Bzip2Compress};
            return true;
        default:
            *plan = {FindCompressor(type), nullptr};
            // An unknown type leaves both stages null in *plan, whereas PlanDecompression leaves
            // *plan unwritten.
            return plan->m_first != nullptr;
    }
}

bool PlanDecompression(uint8_t type, DecompressPlan* plan) {
    switch (type) {
        case kTypeZlib:
            *plan = {ZlibDecode, nullptr};
            return true;
        case kTypeImplode:
            *plan = {ExplodeDecode, nullptr};
            return true;
        case kTypeBzip2:
            *plan = {Bzip2Decode, nullptr};
            return true;
        case kTypeLzma:
            *plan = {LzmaDecode, nullptr};
            return true;
        case kTypeSparse:
            *plan = {SparseDecode, nullptr};
            return true;
        // The zlib layer went on last, so it comes off first and yields the zero-run data.
        case kTypeSparseZlib:
            *plan = {ZlibDecode, SparseDecode};
            return true;
        case kTypeSparseBzip2:
            *plan = {Bzip2Decode, SparseDecode};
            return true;
        default:
            return false;
    }
}

}  // namespace System_ArcComp
