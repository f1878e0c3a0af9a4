// File space: extents, the reservation that bounds an archive's size, the
// allocation policy (checked reuse of free regions, else the data end) and
// the free-region map built from the deleted blocks.
#include "archive/write/FileSpace.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "archive/handles/ArchiveRecord.h"
#include "archive/records/SectorSizing.h"
#include "archive/tables/BlockFlags.h"

namespace {

// Decides where stored bytes go and keeps count of what has been promised. A file first reserves
// its extent, which is its size plus a digest for each raw chunk. AllocateFileSpace later takes a
// free region or moves m_dataEnd, and the promise is used up or given back. Free regions are
// deleted entries of m_blocks, found through m_freeRegions, so reuse edits those entries as well
// as the map. The space lock has to be recursive, since ComputeDataEnd calls BuildFreeRegionMap
// while holding it.
constexpr uint64_t kChunkMD5Size = 16;
constexpr uint64_t kInMemoryBlockEntryBytes = 58;
constexpr uint64_t kAddedNameBytes = 262;
constexpr uint64_t kLimitMargin = 65536;
constexpr uint64_t kLimitVersion0 = (uint64_t(1) << 32) - 1;
constexpr uint64_t kLimitLater = (uint64_t(1) << 48) - 1;

// An overflowing sum becomes the largest value and so fails a limit test; a wrapped one would look
// small and pass.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Stops at zero, so giving back more than is reserved cannot wrap into a huge reservation.
uint64_t SaturatingSub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// With 4096-byte chunks, 10000 bytes need 3 digests and take 10048. A chunk size of 0 means no
// digests, and an empty file takes no space.
uint64_t Extent(uint32_t chunk, uint64_t size) {
    if (chunk == 0 || size == 0) {
        return size;
    }
    return SaturatingAdd(size, SaturatingMul(kChunkMD5Size, (size - 1) / chunk + 1));
}

// The data size whose extent is exactly the given extent, when there is one.
bool DataSizeOf(uint32_t chunk, uint64_t extent, uint64_t* dataSize) {
    // The data size is set even when the split is not exact, so the result has to be looked at
    // before the size is relied on.
    uint64_t overhead = 0;
    const bool exact = ComputeChunkMD5Overhead(extent, chunk, &overhead);
    *dataSize = extent - std::min(extent, overhead);
    return exact;
}

// A region may be reused only when it lies inside the data written so far
// and no existing block's bytes share any of it.
bool RegionIsFree(const ArchiveRecord* archive, uint32_t regionBlock, uint64_t position, uint64_t extent) {
    // Ranges are half-open: a block that ends at position, or begins at end, does not collide.
    const uint64_t end = SaturatingAdd(position, extent);
    if (archive->m_dataEnd < 0 || end > uint64_t(archive->m_dataEnd) ||
        position < archive->m_header.m_headerSize) {
        return false;
    }
    const uint32_t chunk = System_Vessa::ArchiveRawChunkSize(archive);
    for (size_t i = 0; i < archive->m_blocks.size(); ++i) {
        const BlockEntry& block = archive->m_blocks[i];
        // The region's own block and other deleted blocks do not count as occupants.
        if (i == regionBlock || (block.m_flags & kBlockExists) == 0) {
            continue;
        }
        const uint64_t blockEnd = SaturatingAdd(block.m_position, Extent(chunk, block.m_storedSize));
        if (block.m_position < end && position < blockEnd) {
            return false;
        }
    }
    return true;
}

bool TakeRegion(ArchiveRecord* archive, uint64_t size, uint64_t* result) {
    const uint32_t chunk = System_Vessa::ArchiveRawChunkSize(archive);
    // Map entries are hints. Index, flags and extent are checked against the block table again,
    // and an entry that fails is passed over rather than removed.
    for (auto it = archive->m_freeRegions.lower_bound(size); it != archive->m_freeRegions.end(); ++it) {
        const uint32_t index = it->second;
        if (index >= archive->m_blocks.size()) {
            continue;
        }
        BlockEntry& block = archive->m_blocks[index];
        const uint64_t extent = Extent(chunk, block.m_storedSize);
        if (extent < size || (block.m_flags & kBlockExists) != 0 ||
            !RegionIsFree(archive, index, block.m_position, extent)) {
            continue;
        }
        if (extent == size) {
            *result = block.m_position;
            // The deleted entry stays in the table but no longer owns bytes, so a rebuilt map will
            // not offer them twice.
            block.m_storedSize = 0;
            archive->m_freeRegions.erase(it);
            return true;
        }
        uint64_t remainder = 0;
        // The rest must itself be a whole extent. With 4096-byte chunks, taking 4112 from 10048
        // leaves 5936, which is 5904 bytes of data and 2 digests; a rest of 4120 matches no data
        // size, so that region is skipped.
        if (!DataSizeOf(chunk, extent - size, &remainder) || remainder > UINT32_MAX) {
            continue;
        }
        archive->m_freeRegions.erase(it);
        *result = block.m_position;
        // The new data take the front and the deleted entry keeps the rest, now starting behind
        // them.
        block.m_position += size;
        block.m_storedSize = remainder;
        archive->m_freeRegions.emplace(extent - size, index);
        return true;
    }
    return false;
}

}  // namespace

uint64_t StoredExtent(const ArchiveRecord* archive, uint64_t storedSize) {
    return Extent(System_Vessa::ArchiveRawChunkSize(archive), storedSize);
}

bool ComputeChunkMD5Overhead(uint64_t extent, uint32_t chunkSize, uint64_t* overhead) {
    *overhead = 0;
    if (chunkSize == 0 || extent == 0) {
        return true;
    }
    // Rounds up by the remainder instead of adding to extent first, which could overflow. For
    // 10048 and 4096-byte chunks: 2 full units of 4112 and a remainder give 3 digests, 48 bytes,
    // and 10000 of data, whose extent is 10048 again.
    const uint64_t chunks = extent / (uint64_t(chunkSize) + kChunkMD5Size) +
                            (extent % (uint64_t(chunkSize) + kChunkMD5Size) != 0 ? 1 : 0);
    *overhead = kChunkMD5Size * chunks;
    if (*overhead >= extent) {
        return false;
    }
    return Extent(chunkSize, extent - *overhead) == extent;
}

bool ReserveFileSpace(ArchiveRecord* archive, uint64_t size) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    const uint64_t extent = StoredExtent(archive, size);
    // The size limit applies only without a block entry table. Tables and names are charged along
    // with the data: in format version 0, with a data end of 1000000 and nothing else, 1065536 is
    // used and an extent up to 4293901759 is accepted.
    if (!archive->m_blockEntryTable) {
        const uint64_t limit = archive->m_header.m_formatVersion == 0 ? kLimitVersion0 : kLimitLater;
        uint64_t used = SaturatingMul(archive->m_blocks.size(), kInMemoryBlockEntryBytes);
        used = SaturatingAdd(used, SaturatingMul(archive->m_hashes.size(), sizeof(HashEntry)));
        used = SaturatingAdd(used, SaturatingMul(archive->m_names.size(), kAddedNameBytes));
        used = SaturatingAdd(used, uint64_t(std::max<int64_t>(archive->m_dataEnd, 0)));
        used = SaturatingAdd(used, uint64_t(std::max<int64_t>(archive->m_reservedSpace, 0)));
        used = SaturatingAdd(used, kLimitMargin);
        if (extent > SaturatingSub(limit, used)) {
            return false;
        }
    }
    // The field is signed, so the sum is capped at INT64_MAX before the cast.
    archive->m_reservedSpace =
        int64_t(std::min<uint64_t>(SaturatingAdd(uint64_t(archive->m_reservedSpace), extent), INT64_MAX));
    return true;
}

void ReleaseFileSpace(ArchiveRecord* archive, uint64_t size) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    // The extent is worked out from size again, so callers must pass the size they reserved with.
    archive->m_reservedSpace =
        int64_t(SaturatingSub(uint64_t(archive->m_reservedSpace), StoredExtent(archive, size)));
}

uint64_t AllocateFileSpace(ArchiveRecord* archive, uint64_t size, bool reuse, bool noChunkMD5s) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    if (!noChunkMD5s) {
        size = StoredExtent(archive, size);
    }
    uint64_t result = 0;
    // A reused region leaves both the data end and the reservation alone; the promise is then
    // still there for the caller to give back.
    if (reuse && TakeRegion(archive, size, &result)) {
        return result;
    }
    result = uint64_t(std::max<int64_t>(archive->m_dataEnd, 0));
    archive->m_dataEnd = int64_t(std::min<uint64_t>(SaturatingAdd(result, size), INT64_MAX));
    archive->m_reservedSpace = int64_t(SaturatingSub(uint64_t(archive->m_reservedSpace), size));
    return result;
}

uint64_t AppendFileSpace(ArchiveRecord* archive, uint64_t size) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    const uint64_t result = uint64_t(std::max<int64_t>(archive->m_dataEnd, 0));
    archive->m_dataEnd =
        int64_t(std::min<uint64_t>(SaturatingAdd(result, StoredExtent(archive, size)), INT64_MAX));
    return result;
}

void CommitFileSpace(ArchiveRecord* archive, uint64_t reservedSize) {
    ReleaseFileSpace(archive, reservedSize);
}

void TrimDataEnd(ArchiveRecord* archive, uint64_t position, uint64_t allocated, uint64_t used,
                 bool noChunkMD5s) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    // noChunkMD5s must be the same as in the allocation, or the end computed here will not meet
    // the data end and nothing is trimmed.
    if (!noChunkMD5s) {
        allocated = StoredExtent(archive, allocated);
        used = StoredExtent(archive, used);
    }
    if (archive->m_dataEnd < 0 || SaturatingAdd(position, allocated) != uint64_t(archive->m_dataEnd)) {
        return;
    }
    // Bytes below the floor belong to the archive as the journal left it: a
    // rollback must find them where they were, so they are not reused now.
    const uint64_t floor = uint64_t(std::max<int64_t>(archive->m_sessionFloor, 0));
    // Position 5000 with 3000 allocated and 1200 used brings the end from 8000 back to 6200, or to
    // 7000 if that is the floor.
    archive->m_dataEnd = int64_t(std::max(SaturatingAdd(position, used), floor));
}

void ComputeDataEnd(ArchiveRecord* archive, uint32_t headerSize) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    if (archive->m_dataEnd >= 0) {
        return;
    }
    archive->m_reservedSpace = 0;
    uint64_t end = headerSize;
    for (const BlockEntry& block : archive->m_blocks) {
        // Blocks need not be in order of position: as long as existing ones do not overlap, a
        // block that starts below the current end also finishes below it.
        if ((block.m_flags & kBlockExists) != 0 && block.m_position >= end) {
            end = SaturatingAdd(block.m_position, StoredExtent(archive, block.m_storedSize));
        }
    }
    archive->m_dataEnd = int64_t(std::min<uint64_t>(end, INT64_MAX));
    BuildFreeRegionMap(archive);
}

void BuildFreeRegionMap(ArchiveRecord* archive) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> space(archive->m_spaceLock);
    archive->m_freeRegions.clear();
    std::vector<BlockEntry>& blocks = archive->m_blocks;
    std::vector<std::pair<uint64_t, uint32_t>> order;
    order.reserve(blocks.size());
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        order.emplace_back(blocks[i].m_position, i);
    }
    std::sort(order.begin(), order.end());
    const uint32_t chunk = System_Vessa::ArchiveRawChunkSize(archive);
    size_t i = 0;
    while (i < order.size()) {
        if ((blocks[order[i].second].m_flags & kBlockExists) != 0) {
            ++i;
            continue;
        }
        size_t runEnd = i;
        uint64_t total = 0;
        // Neighbouring deleted blocks, in order of position, are joined into one region owned by
        // the first of them.
        while (runEnd < order.size() && (blocks[order[runEnd].second].m_flags & kBlockExists) == 0) {
            total = SaturatingAdd(total, Extent(chunk, blocks[order[runEnd].second].m_storedSize));
            ++runEnd;
        }
        const uint64_t start = order[i].first;
        uint64_t dataSize = 0;
        bool cut = false;
        // A single block's extent splits exactly, but a sum may not. With 4096-byte chunks,
        // extents 4104 and 24 add up to 4128, which matches no data size. Cutting off 32 leaves
        // 4096, or 4080 bytes and a digest, and the second block takes the other 32 as 16 bytes
        // and a digest.
        if (!DataSizeOf(chunk, total, &dataSize) && runEnd - i > 1 && total > 32) {
            total -= 32;
            DataSizeOf(chunk, total, &dataSize);
            cut = true;
            BlockEntry& piece = blocks[order[i + 1].second];
            piece.m_position = start + total;
            piece.m_storedSize = 16;
            archive->m_freeRegions.emplace(16, order[i + 1].second);
        }
        BlockEntry& first = blocks[order[i].second];
        if (total > 0 && dataSize <= UINT32_MAX) {
            first.m_storedSize = dataSize;
            archive->m_freeRegions.emplace(dataSize, order[i].second);
        }
        // The other members of the run give up their bytes to the first; left as they were, the
        // next rebuild would count them twice. The cut piece at i + 1 keeps its own.
        for (size_t k = i + (cut ? 2 : 1); k < runEnd; ++k) {
            blocks[order[k].second].m_position = start + total;
            blocks[order[k].second].m_storedSize = 0;
        }
        i = runEnd;
    }
}

void PendingReservation::Hold(ArchiveRecord* archive, uint64_t size) {
    m_archive = archive;
    m_size = size;
    m_held = archive != nullptr;
}

void PendingReservation::Release() {
    if (m_held) {
        // Cleared before the release, so a second call does nothing.
        m_held = false;
        ReleaseFileSpace(m_archive, m_size);
    }
}
