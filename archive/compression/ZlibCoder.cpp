// The zlib coder of type 0x02: whole units deflated and decoded through
// libdeflate, whose coders each thread keeps for all its units, into the
// zlib stream zlib itself would frame for the same input and level.
#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "archive/compression/Coders.h"
#include "archive/compression/DecodeOutput.h"
#include "archive/compression/ExpansionLimits.h"

namespace System_ArcComp {
namespace {

// The zlib level of the option (the default, -1, is zlib's 6).
int LevelForOption(uint8_t option) {
    switch (option) {
        case 1:
            return 9;
        case 2:
            return 1;
        default:
            return 6;
    }
}

// The level of libdeflate's scale that compresses as zlib does at the given
// level, in the least time. On units of up to 4 KiB, sectors mostly, a
// shallower search finds what zlib's does (libdeflate's 4 makes what zlib's
// 6 makes); longer units need the same number, or one more at the fast end.
int LibdeflateLevel(int zlibLevel, uint32_t inLength) {
    const bool shortUnit = inLength <= 4096;
    switch (zlibLevel) {
        case 1:
            return shortUnit ? 1 : 2;
        case 9:
            return shortUnit ? 7 : 9;
        default:
            return shortUnit ? 4 : 6;
    }
}

// The level field of the stream header, as zlib sets it for its level.
uint8_t LevelField(int level) {
    return level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
}

// The window a unit of this length needs, as zlib is asked for it: short
// sectors and tables say a small one.
int WindowBitsForLength(uint32_t inLength) {
    int bits = 8;
    while (bits < 15 && inLength > (1u << bits)) {
        ++bits;
    }
    return bits;
}

struct CoderDeleter {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// The calling thread's decoder, made on its first unit and freed when the
// thread ends; null when no memory could be had.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, CoderDeleter> t_decompressor;
    if (!t_decompressor) {
        t_decompressor.reset(libdeflate_alloc_decompressor());
    }
    return t_decompressor.get();
}

// The calling thread's encoder for a level, made on its first unit and
// freed when the thread ends; null when no memory could be had.
libdeflate_compressor* ThreadCompressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CoderDeleter> t_compressors[10];
    auto& compressor = t_compressors[level];
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(level));
    }
    return compressor.get();
}

// libdeflate heads every stream with the largest window; the unit says the
// window its input needs and the level it was made at, as zlib would. No
// distance can reach further back than the input is long, so the smaller
// window holds every match.
void FrameHeader(uint8_t* stream, uint32_t inLength, int level) {
    stream[0] = uint8_t(0x08 | (WindowBitsForLength(inLength) - 8) << 4);
    stream[1] = uint8_t(LevelField(level) << 6);
    stream[1] = uint8_t(stream[1] + 31 - (stream[0] * 256 + stream[1]) % 31);
}

}  // namespace

void ZlibCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t*,
                  uint8_t option) {
    const int level = LevelForOption(option);
    libdeflate_compressor* compressor = ThreadCompressor(LibdeflateLevel(level, inLength));
    if (!compressor) {
        return;
    }
    // Nothing produced means the stream did not fit: the capacity stays.
    const size_t produced = libdeflate_zlib_compress(compressor, in, inLength, out, *length);
    if (produced == 0) {
        return;
    }
    FrameHeader(out, inLength, level);
    *length = uint32_t(produced);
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
