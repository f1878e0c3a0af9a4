// The bzip2 coder of type 0x10: the library's one-shot buffer-to-buffer
// calls with its own allocator.
#include <bzlib.h>

#include "archive/compression/Coders.h"

namespace System_ArcComp {
namespace {

constexpr int kBlockSize100k = 9;

}  // namespace

void Bzip2Compress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t*, uint8_t) {
    unsigned int produced = *length;
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &produced,
                                                reinterpret_cast<char*>(const_cast<uint8_t*>(in)), inLength,
                                                kBlockSize100k, 0, 0);
    *length = result == BZ_OK ? produced : inLength;
}

bool Bzip2Decompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    unsigned int produced = *length;
    const int result =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out), &produced,
                                   reinterpret_cast<char*>(const_cast<uint8_t*>(in)), inLength, 0, 0);
    if (result != BZ_OK) {
        return false;
    }
    *length = produced;
    return true;
}

}  // namespace System_ArcComp
