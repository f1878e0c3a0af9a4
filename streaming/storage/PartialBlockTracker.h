// The blocks of a partial file that raw writes have filled only in part: for
// each, the byte ranges written so far, so that a block counts as present
// once every byte of it was written (the same bytes written twice count
// once). Ranges of a tracker that goes away are kept per file name for the
// next tracker of that file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Korvanta::Storage {

// Written ranges within one block: start → end (exclusive), disjoint and not touching.
using BlockRanges = std::map<int32_t, int32_t>;
using BlockRangeMap = std::map<int32_t, BlockRanges>;

class PartialBlockTracker {
public:
    // The name is the lock path; '\\' is turned into '/'.
    PartialBlockTracker(int32_t blockSize, int32_t blockCount, int64_t dataSize, const char* fileName);
    // Hands the ranges still held to the process-wide map.
    ~PartialBlockTracker();
    PartialBlockTracker(const PartialBlockTracker&) = delete;
    PartialBlockTracker& operator=(const PartialBlockTracker&) = delete;

    // Adds [start, start + count) within the block; true when that makes the block full.
    bool AddPiece(int32_t block, int32_t start, int32_t count);
    // Forgets what was written into the block (it was marked remote).
    void Forget(int32_t block);
    int32_t BlockSizeOf(int32_t block) const;
    size_t TrackedBlocks() const { return m_blocks.size(); }

private:
    int32_t m_blockSize;
    int32_t m_blockCount;
    int32_t m_lastBlockSize;  // 0 when the last block is full
    std::string m_fileName;
    BlockRangeMap m_blocks;
};

// Empties the process-wide map of ranges left by destroyed trackers.
void ClearPartialBlockMap();
// Files with ranges in the process-wide map.
size_t PartialBlockMapSize();

}  // namespace Korvanta::Storage
