// The bzip2 coder of type 0x10: the library's one-shot compression, and
// decompression in steps, with its own allocator, whose output grows only
// as the stream yields bytes; it answers as the one-shot call would.
#include <bzlib.h>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"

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

bool Bzip2Decode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        return false;
    }
    stream.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    stream.avail_in = inLength;
    uint32_t used = 0;
    bool ok = false;
    for (;;) {
        stream.next_out = reinterpret_cast<char*>(out.Data() + used);
        stream.avail_out = out.Room() - used;
        const int result = BZ2_bzDecompress(&stream);
        used = out.Room() - stream.avail_out;
        if (result == BZ_STREAM_END) {
            ok = true;
            break;
        }
        // Input used up before the stream's end, a broken stream, or the
        // output full at the capacity: all failures of the one-shot call.
        if (result != BZ_OK || stream.avail_out > 0 || !out.Grow()) {
            break;
        }
    }
    BZ2_bzDecompressEnd(&stream);
    if (ok) {
        *produced = used;
    }
    return ok;
}

bool Bzip2Decompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    DecodeOutput output(out, *length);
    return Bzip2Decode(output, length, in, inLength);
}

}  // namespace System_ArcComp
