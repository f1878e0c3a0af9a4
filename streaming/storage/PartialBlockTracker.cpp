// PartialBlockTracker and the process-wide map of ranges that outlive their tracker.
#include "streaming/storage/PartialBlockTracker.h"

#include <algorithm>
#include <mutex>

namespace Korvanta::Storage {
namespace {

// Raw writes are collected per block as byte ranges until they cover the block, at which point its
// entry is dropped and the caller is told it is full. A tracker takes over the ranges stored under
// its file name when it is made and puts back what it still holds when destroyed. This mutex
// guards only that process-wide map; a tracker's own ranges have no lock here.
std::mutex g_mapMutex;

std::map<std::string, BlockRangeMap>& ProcessMap() {
    static auto* const map = new std::map<std::string, BlockRangeMap>;
    return *map;
}

// Merges [start, end) into the ranges; answers the bytes they now cover.
int64_t Merge(BlockRanges& ranges, int32_t start, int32_t end) {
    // Ranges neither overlap nor touch, so at most one that starts at or before the new one can
    // reach it. With 0-10 and 20-30 held, adding 10-20 first joins 0-10, then the loop takes in
    // 20-30, leaving 0-30 and 30 bytes covered.
    auto next = ranges.upper_bound(start);
    if (next != ranges.begin()) {
        auto before = std::prev(next);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            next = ranges.erase(before);
        }
    }
    while (next != ranges.end() && next->first <= end) {
        end = std::max(end, next->second);
        next = ranges.erase(next);
    }
    ranges[start] = end;
    int64_t covered = 0;
    for (const auto& [from, to] : ranges) {
        covered += to - from;
    }
    return covered;
}

}  // namespace

PartialBlockTracker::PartialBlockTracker(int32_t blockSize, int32_t blockCount, int64_t dataSize,
                                         const char* fileName)
    : m_blockSize(blockSize),
      m_blockCount(blockCount),
      m_lastBlockSize(blockSize > 0 ? static_cast<int32_t>(dataSize % blockSize) : 0),
      m_fileName(fileName != nullptr ? fileName : "") {
    // Done before the lookup, so both spellings of a path find the same entry.
    std::replace(m_fileName.begin(), m_fileName.end(), '\\', '/');
    std::lock_guard<std::mutex> hold(g_mapMutex);
    auto found = ProcessMap().find(m_fileName);
    if (found != ProcessMap().end()) {
        m_blocks = std::move(found->second);
        ProcessMap().erase(found);
    }
}

PartialBlockTracker::~PartialBlockTracker() {
    if (m_blocks.empty()) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_mapMutex);
    ProcessMap()[m_fileName] = std::move(m_blocks);
}

int32_t PartialBlockTracker::BlockSizeOf(int32_t block) const {
    // With 40000 bytes in 16384-byte blocks, block 2 is the last and holds 7232 bytes.
    return block == m_blockCount - 1 && m_lastBlockSize != 0 ? m_lastBlockSize : m_blockSize;
}

bool PartialBlockTracker::AddPiece(int32_t block, int32_t start, int32_t count) {
    const int32_t size = BlockSizeOf(block);
    if (block < 0 || block >= m_blockCount || start < 0 || count <= 0 || start >= size) {
        return false;
    }
    const int32_t end = std::min(size, start + count);
    // One write covering the whole block needs no merging, and any earlier pieces of it are
    // dropped.
    if (start == 0 && end == size) {
        m_blocks.erase(block);
        return true;
    }
    if (Merge(m_blocks[block], start, end) >= size) {
        m_blocks.erase(block);
        return true;
    }
    return false;
}

void PartialBlockTracker::Forget(int32_t block) {
    m_blocks.erase(block);
}

void ClearPartialBlockMap() {
    std::lock_guard<std::mutex> hold(g_mapMutex);
    ProcessMap().clear();
}

size_t PartialBlockMapSize() {
    std::lock_guard<std::mutex> hold(g_mapMutex);
    return ProcessMap().size();
}

}  // namespace Korvanta::Storage
