// Block arithmetic of transported files and the digest check of
// downloaded physical ranges.
#include "streaming/transported/Md5Transport.h"

#include <algorithm>
#include <cstring>

#include "core/hash/MD5.h"
#include "core/string/Numbers.h"
#include "core/string/Printf.h"

namespace Korvanta::Streaming::Transport {

// Converts between logical file offsets and the stored layout, where a digest follows every data
// block. A read first maps its range to whole physical blocks, then splits that range into parts;
// after each download the digests are checked and squeezed out. The offset returned by the mapping
// is handed to the split, which takes it off the first part's share.
Hash::MD5Value DecodeDigestText(const char* text) {
    Hash::MD5Value digest{};
    for (size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<uint8_t>(String::HexValue(static_cast<uint8_t>(text[2 * i])) << 4 |
                                         String::HexValue(static_cast<uint8_t>(text[2 * i + 1])));
    }
    return digest;
}

int32_t MapRangeToMd5Transport(int64_t* start, int64_t* end, int32_t md5size, int64_t dataSize) {
    const int64_t block = md5size;
    int64_t given = *start;
    int64_t alignedStart = given - given % block;
    // Rounds the end up to its block's last byte. With blocks of 100 and 1000 data bytes, [150,
    // 320] widens to [100, 399], becomes physical [132, 527], and the answer is 50. The digest
    // count comes from blockEnd rather than clippedEnd, because a short last block carries a full
    // digest too.
    int64_t blockEnd = (*end + block) - (*end + block) % block - 1;
    int64_t clippedEnd = blockEnd >= dataSize ? dataSize - 1 : blockEnd;
    *start = alignedStart + kDigestTextSize * (alignedStart / block);
    *end = clippedEnd + kDigestTextSize * ((blockEnd + 1) / block);
    return static_cast<int32_t>(given % block);
}

int64_t PhysicalPartSize(int32_t splitsize, int32_t md5size) {
    // For example, 200 data bytes in blocks of 100 take 264 physical bytes.
    return md5size > 0 ? splitsize + kDigestTextSize * (splitsize / md5size) : splitsize;
}

void SplitTransportRange(const std::string& path, int64_t first, int64_t last, int32_t startInBlock,
                         int32_t splitsize, int32_t md5size, int32_t length, std::vector<RangePart>* parts) {
    int64_t partSize = PhysicalPartSize(splitsize, md5size);
    if (partSize <= 0 || first < 0 || last < first) {
        return;
    }
    int64_t firstPart = first / partSize;
    int64_t lastPart = last / partSize;
    int64_t wanted = length;
    for (int64_t n = firstPart; n <= lastPart; ++n) {
        int64_t partFirst = n == firstPart ? first % partSize : 0;
        int64_t partLast = n == lastPart ? last % partSize : partSize - 1;
        int64_t physical = partLast - partFirst + 1;
        // Rounds up so that a short last block counts with its digest. Continuing the example with
        // parts of 264 bytes and length 171, part 0 holds [132, 263]: one block, 100 data bytes,
        // less 50 skipped, gives 50. Part 1 holds two blocks and gives the remaining 121.
        int64_t blocks = (physical + md5size + kDigestTextSize - 1) / (md5size + kDigestTextSize);
        int64_t data = physical - kDigestTextSize * blocks;
        int64_t contribution =
            n == firstPart ? std::min(wanted, data - startInBlock) : std::min(wanted, data);
        // A first part with less data than the skipped offset gives nothing, rather than raising
        // the amount still wanted.
        contribution = std::max<int64_t>(contribution, 0);
        wanted -= contribution;
        char name[String::kPrintf1024Size];
        String::SNPrintf(name, sizeof name, "%s.%lld", path.c_str(), static_cast<long long>(n));
        parts->push_back({name, partFirst, partLast, static_cast<int32_t>(contribution)});
    }
}

bool VerifyMd5TransportData(std::string* bytes, int32_t md5size, size_t* verified) {
    *verified = 0;
    if (md5size <= 0 || bytes->empty()) {
        return false;
    }
    const size_t size = bytes->size();
    const size_t block = static_cast<size_t>(md5size);
    char* data = bytes->data();
    size_t read = 0;
    size_t write = 0;
    while (read < size) {
        size_t left = size - read;
        if (left <= static_cast<size_t>(kDigestTextSize)) {
            return false;  // no data before the digest, or not even a digest
        }
        // The last block may be short: its data is whatever precedes the final 32 characters.
        size_t n = std::min(block, left - kDigestTextSize);
        if (Hash::MD5DigestValue(data + read, n) != DecodeDigestText(data + read + n)) {
            return false;
        }
        // Source and destination can overlap, hence memmove; the second block of 100 moves from
        // 132 to 100. The string keeps its old size, so only the first *verified bytes are data.
        // On failure that count stays 0, though earlier blocks may already have moved.
        std::memmove(data + write, data + read, n);
        write += n;
        read += n + kDigestTextSize;
    }
    *verified = write;
    return true;
}

}  // namespace Korvanta::Streaming::Transport
