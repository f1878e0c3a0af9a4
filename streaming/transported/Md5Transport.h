// The transported form of a streamed file on the servers: blocks of md5size
// data bytes, each followed by its MD5 as 32 hexadecimal characters, cut
// into parts of a fixed size named "<path>.<n>". Maps logical ranges onto
// the parts and checks and strips the digests of what was downloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hash/MD5.h"

namespace Korvanta::Streaming::Transport {

constexpr int64_t kDigestTextSize = 32;

struct RangePart {
    std::string path;
    int64_t first;  // physical bytes inside the part, inclusive
    int64_t last;
    int32_t contribution;  // wanted data bytes this part gives
};

// Reads 32 hexadecimal characters (either case; any other character counts
// as 0) as a digest.
Hash::MD5Value DecodeDigestText(const char* text);

// start and end (inclusive logical bytes) become the physical first and
// last byte; answers the logical start's offset inside its block. The block
// size must be above 0 and the range inside the data.
int32_t MapRangeToMd5Transport(int64_t* start, int64_t* end, int32_t md5size, int64_t dataSize);

// The physical size of one part: splitsize data bytes and their digests.
int64_t PhysicalPartSize(int32_t splitsize, int32_t md5size);

// Appends the parts that hold the physical range [first, last].
void SplitTransportRange(const std::string& path, int64_t first, int64_t last, int32_t startInBlock,
                         int32_t splitsize, int32_t md5size, int32_t length, std::vector<RangePart>* parts);

// Checks every block's digest and moves the data to the front of the
// bytes; verified receives their count. False for an empty text, a bad
// block size, a last piece too short to hold its digest, or a mismatch.
bool VerifyMd5TransportData(std::string* bytes, int32_t md5size, size_t* verified);

}  // namespace Korvanta::Streaming::Transport
