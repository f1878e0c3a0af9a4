// The zlib coder of type 0x02: one-call deflate whose working memory comes
// from the calling thread's scratch arena, and whole-unit decoding through
// libdeflate, whose decoder each thread keeps for all its units.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/ExpansionLimits.h"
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

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// The calling thread's decoder, made on its first unit and freed when the
// thread ends; null when no memory could be had.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> t_decompressor;
    if (!t_decompressor) {
        t_decompressor.reset(libdeflate_alloc_decompressor());
    }
    return t_decompressor.get();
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

// The unit must be one whole zlib stream (header, deflate data, Adler-32 of
// the output) that fits the capacity; it may decode to fewer bytes. The
// decoder writes nothing past the capacity, and bytes behind the stream are
// ignored, as inflate does.
bool ZlibDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength) {
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    if (!decompressor) {
        return false;
    }
    size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor, in, inLength, out, *length, &produced) !=
        LIBDEFLATE_SUCCESS) {
        return false;
    }
    *length = uint32_t(produced);
    return true;
}

bool ZlibDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength) {
    // Room for all that the stream can yield decodes as the capacity would.
    if (!out.Reserve(uint32_t(std::min<uint64_t>(uint64_t(inLength) * kDeflateMaxExpansion, UINT32_MAX)))) {
        return false;
    }
    uint32_t length = out.Room();
    if (!ZlibDecompress(out.Data(), &length, in, inLength)) {
        return false;
    }
    *produced = length;
    return true;
}

}  // namespace System_ArcComp
