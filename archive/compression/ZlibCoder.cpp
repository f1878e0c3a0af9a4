// The zlib coder of type 0x02: one-call deflate and inflate whose working
// memory comes from the calling thread's scratch arena.
#include <zlib.h>

#include "archive/compression/Coders.h"
#include "archive/compression/ScratchArena.h"

namespace System_ArcComp {
namespace {

voidpf ZlibAlloc(voidpf opaque, uInt items, uInt size) {
    return ScratchAlloc(static_cast<ArcCompScratchArena*>(opaque), items, size);
}

void ZlibFree(voidpf opaque, voidpf address) {
    ScratchFree(static_cast<ArcCompScratchArena*>(opaque), address);
}

void PrepareStream(z_stream& stream) {
    stream.zalloc = ZlibAlloc;
    stream.zfree = ZlibFree;
    stream.opaque = ResetThreadScratchArena();
}

int LevelForOption(uint8_t option) {
    switch (option) {
        case 1:
            return 9;
        case 2:
            return 1;
        default:
            return Z_DEFAULT_COMPRESSION;
    }
}

// Short sectors and tables get a small window, and with it a small state.
int WindowBitsForLength(uint32_t inLength) {
    int bits = 8;
    while (bits < 15 && inLength > (1u << bits)) {
        ++bits;
    }
    return bits;
}

}  // namespace

void ZlibCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t*,
                  uint8_t option) {
    z_stream stream{};
    PrepareStream(stream);
    if (deflateInit2(&stream, LevelForOption(option), Z_DEFLATED, WindowBitsForLength(inLength), 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return;
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = *length;
    const int result = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    if (deflateEnd(&stream) == Z_OK && result == Z_STREAM_END) {
        *length = uint32_t(produced);
    }
}

bool ZlibDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    z_stream stream{};
    PrepareStream(stream);
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = *length;
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    if (inflateEnd(&stream) != Z_OK || result != Z_STREAM_END) {
        return false;
    }
    *length = uint32_t(produced);
    return true;
}

}  // namespace System_ArcComp
