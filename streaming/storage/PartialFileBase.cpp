// PartialFileBase: block arithmetic, range questions and raw-write
// accounting over the bitfield, shared by both partial-file layouts.
#include "streaming/storage/PartialFileBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/string/Compare.h"
#include "streaming/storage/BitfieldFactory.h"

namespace Korvanta::Storage {
namespace {

// Keeps count of which blocks of a streamed file are on disk and answers range questions from
// that. Raw writes go to the data file first and then through MarkWritten, where the tracker joins
// partial pieces until a block is whole; its bit is then set and NoteDirtyBlocks tells the derived
// layout what to write out. Reads and range queries test those bits, or skip them once m_complete
// is set. RefreshComplete raises that flag after the last missing bit is set, and MarkRemote drops
// it again. The bitfield comes from a factory and may be shared under the data file's name, so it
// goes back through the factory too.
std::atomic<int32_t> g_defaultBlockSize{kDefaultBlockSize};

}  // namespace

int32_t GetDefaultBlockSize() {
    return g_defaultBlockSize.load(std::memory_order_relaxed);
}

// Zero and negative sizes are ignored, so the stored default stays usable as a divisor. Relaxed
// order is enough because no other data is published along with this number.
void SetDefaultBlockSize(int32_t blockSize) {
    if (blockSize > 0) {
        g_defaultBlockSize.store(blockSize, std::memory_order_relaxed);
    }
}

int64_t BlockCountFor(int64_t dataSize, int32_t blockSize) {
    if (dataSize < 0 || blockSize <= 0) {
        return -1;
    }
    // The remainder is tested instead of adding blockSize - 1 first, which could overflow near the
    // top of the range. With 16384-byte blocks, 40000 bytes give 2 full blocks and a remainder of
    // 7232, so 3 blocks; no data gives 0.
    const int64_t count = dataSize / blockSize + (dataSize % blockSize != 0 ? 1 : 0);
    return count <= kMaxBitfieldBits ? count : -1;
}

int64_t BitfieldBytesForData(int64_t dataSize, int32_t blockSize) {
    const int64_t count = BlockCountFor(dataSize, blockSize);
    // One bit per block, rounded up to whole bytes: 3 blocks take 1 byte, 9 blocks take 2.
    return count < 0 ? -1 : (count + 7) / 8;
}

// A block size that is not positive is replaced by the constant kDefaultBlockSize, not by the
// adjustable default, so the divisions by m_blockSize in this class never meet a zero.
PartialFileBase::PartialFileBase(int64_t dataSize, int32_t blockSize, int32_t fileVersion,
                                 const File::LockFileHolder& lock)
    : m_dataSize(dataSize),
      m_blockSize(blockSize > 0 ? blockSize : kDefaultBlockSize),
      m_fileVersion(fileVersion),
      m_lock(lock) {}

PartialFileBase::~PartialFileBase() {
    DestroyBitfield();
}

int32_t PartialFileBase::BlockCount() const {
    // A size out of range reads as 0 blocks here, so callers that loop up to the count do nothing
    // instead of seeing -1.
    const int64_t count = BlockCountFor(m_dataSize, m_blockSize);
    return count < 0 ? 0 : static_cast<int32_t>(count);
}

int32_t PartialFileBase::SizeOfBlock(int32_t block) const {
    // Widened to 64 bits before multiplying, since block starts can lie beyond 2 GB. The clamp
    // shortens the last block and gives 0 past the end: for 40000 bytes in 16384-byte blocks,
    // block 2 has 7232 bytes and block 3 has none.
    const int64_t start = int64_t{block} * m_blockSize;
    return static_cast<int32_t>(std::clamp<int64_t>(m_dataSize - start, 0, m_blockSize));
}

void PartialFileBase::ReturnToFactory(Bitfield* bitfield) {
    if (bitfield == nullptr) {
        return;
    }
    // With no factory set, the static local one takes the bitfield back.
    IBitfieldFactory* factory = GetBitfieldFactory();
    (factory != nullptr ? factory : GetStaticLocalFactory())->Destroy(bitfield);
}

void PartialFileBase::DestroyBitfield() {
    ReturnToFactory(m_bitfield);
    // Cleared so that a second call, such as the destructor's after CreateBitfield has failed,
    // finds nothing to return.
    m_bitfield = nullptr;
}

// Callers must go on with the returned pointer and not with the one passed in, as the two can
// differ. Without a factory the bitfield simply stays private.
Bitfield* PartialFileBase::ShareOrCreate(const char* name, int32_t bitCount, Bitfield* made) {
    IBitfieldFactory* factory = GetBitfieldFactory();
    if (factory == nullptr) {
        return made;
    }
    Bitfield* shared = factory->Share(name, bitCount, made);
    return shared != nullptr ? shared : factory->Create(bitCount);
}

bool PartialFileBase::CreateBitfield(bool allPresent) {
    IBitfieldFactory* factory = GetBitfieldFactory();
    if (factory == nullptr || m_data.GetSize() < 0) {
        return false;
    }
    const int32_t count = BlockCount();
    // The old bitfield goes before the new one is made, so any failure below leaves m_bitfield
    // null.
    DestroyBitfield();
    Bitfield* made = factory->Create(count);
    if (made == nullptr) {
        return false;
    }
    if (allPresent) {
        // Filled before it is shared, so the bits are already set once the bitfield can be reached
        // by name. This also sets the spare bits of the last byte.
        memset(made->m_data, 0xFF, static_cast<size_t>(made->m_byteCount));
    }
    m_bitfield = ShareOrCreate(m_data.Name(), count, made);
    if (m_bitfield == nullptr) {
        return false;
    }
    if (allPresent) {
        // Also over a private bitfield that stands in for a failed share, so
        // that the trailer written next does not mark the blocks missing.
        SetBlocksPresent(0, count - 1);
        m_complete = true;
    }
    return true;
}

void PartialFileBase::MarkAllLocal() {
    if (m_bitfield == nullptr) {
        CreateBitfield(true);
        return;
    }
    const int32_t count = BlockCount();
    SetBlocksPresent(0, count - 1);
    m_complete = true;
    // The bits are set first, so whoever writes the noted range finds them in place.
    NoteDirtyBlocks(0, count - 1);
}

// Only ever raises the flag; MarkRemote is where it is lowered. The early test on m_complete
// spares a scan of the bitfield for each block set after completion.
void PartialFileBase::RefreshComplete() {
    if (!m_complete && m_bitfield != nullptr && AllSetThrough(m_bitfield, BlockCount() - 1)) {
        m_complete = true;
    }
}

void PartialFileBase::SetBlocksPresent(int32_t first, int32_t last) {
    if (m_bitfield == nullptr) {
        return;
    }
    // The range is cut to the bitfield at both ends, so an empty range such as 0 to -1, which a
    // file with no blocks gives, sets nothing.
    for (int32_t block = std::max(first, 0); block <= last && block < m_bitfield->m_bitCount; ++block) {
        SetBit(m_bitfield, block);
    }
    RefreshComplete();
}

bool PartialFileBase::IsBlockWrite(int64_t offset, uint32_t length) const {
    if (offset < 0 || offset % m_blockSize != 0 || offset > m_dataSize) {
        return false;
    }
    const int64_t end = offset + length;
    // With 40000 bytes in 16384-byte blocks, 7232 bytes at 32768 pass because they end at the
    // data's end, and 16384 bytes at 16384 pass as a whole block. 100 bytes at 0 fail both tests.
    return end == m_dataSize || (length % static_cast<uint32_t>(m_blockSize) == 0 && end <= m_dataSize);
}

bool PartialFileBase::Read(void* buffer, int64_t offset, int64_t length) {
    // The length is compared with what remains after the offset, because offset + length could
    // overflow.
    if (buffer == nullptr || offset < 0 || length < 0 || length > m_dataSize - offset) {
        return false;
    }
    if (!m_complete && !IsRangeLocal(offset, length)) {
        return false;
    }
    return m_data.ReadExact(buffer, offset, static_cast<uint64_t>(length));
}

bool PartialFileBase::WriteRaw(const void* buffer, int64_t offset, uint32_t length) {
    if (buffer == nullptr || offset < 0 || offset > m_dataSize - int64_t{length}) {
        return false;
    }
    // The data must be written before its blocks are marked; a failed write leaves the bits alone,
    // so the blocks still count as missing.
    if (!m_data.WriteExact(buffer, offset, length)) {
        return false;
    }
    MarkWritten(offset, length);
    return true;
}

void PartialFileBase::MarkWritten(int64_t offset, uint32_t length) {
    if (offset < 0 || length == 0 || offset > m_dataSize - int64_t{length}) {
        return;
    }
    // The tracker is made on the first write that needs counting, so a file that is only read
    // never has one.
    if (!m_tracker) {
        std::string name = m_lock.m_path;
        m_tracker =
            std::make_unique<PartialBlockTracker>(m_blockSize, BlockCount(), m_dataSize, name.c_str());
    }
    const int64_t end = offset + length;
    int32_t firstPresent = -1;
    int32_t lastPresent = -1;
    // Cuts the write at block borders. With 16384-byte blocks, 25000 bytes at 10000 become 6384
    // bytes of block 0, the whole of block 1 and 2232 bytes of block 2. Only block 1 is present at
    // once; the others wait until the tracker has all their pieces.
    for (int64_t position = offset; position < end;) {
        const int32_t block = BlockOf(position);
        const int64_t blockStart = int64_t{block} * m_blockSize;
        const int64_t blockEnd = blockStart + SizeOfBlock(block);
        const int64_t pieceEnd = std::min(end, blockEnd);
        bool full = position == blockStart && pieceEnd == blockEnd;
        if (full) {
            m_tracker->AddPiece(block, 0, SizeOfBlock(block));  // drops ranges kept for the block
        } else {
            full = m_tracker->AddPiece(block, static_cast<int32_t>(position - blockStart),
                                       static_cast<int32_t>(pieceEnd - position));
            if (full) {
                NoteDirtyBlocks(block, block);
            }
        }
        if (full) {
            SetBlocksPresent(block, block);
            firstPresent = firstPresent < 0 ? block : std::min(firstPresent, block);
            lastPresent = std::max(lastPresent, block);
        }
        position = pieceEnd;
    }
    if (firstPresent >= 0) {
        // Only the first and last block of a write can stay incomplete, so the full ones form one
        // unbroken run and a single range describes them.
        NoteDirtyBlocks(firstPresent, lastPresent);
    }
}

bool PartialFileBase::IsRangeLocal(int64_t offset, int64_t length) {
    // An empty range counts as local even without a bitfield. The flag is tested first, so a
    // complete file needs no look at the bits.
    if (m_complete || length == 0) {
        return true;
    }
    if (m_bitfield == nullptr || offset < 0 || length < 0) {
        return false;
    }
    const int64_t first = offset / m_blockSize;
    // The -1 keeps a range that ends on a block border from claiming the next block: 16384 bytes
    // at 0 need block 0 only.
    const int64_t last = (offset + length - 1) / m_blockSize;
    if (last >= m_bitfield->m_bitCount) {
        return false;
    }
    for (int64_t block = first; block <= last; ++block) {
        if (!TestBit(m_bitfield, static_cast<int32_t>(block))) {
            return false;
        }
    }
    return true;
}

bool PartialFileBase::IsBytePresent(int64_t offset) {
    return IsRangeLocal(offset, 1);
}

int64_t PartialFileBase::GetLocalBytesInRange(int64_t offset, int64_t length) {
    if (m_complete) {
        return length;
    }
    if (m_bitfield == nullptr || offset < 0 || length <= 0 || offset >= m_dataSize) {
        return 0;
    }
    // Bytes past the end of the data are never local.
    const int64_t end = std::min(offset + length, m_dataSize);
    int64_t total = 0;
    // Counts only the part of each present block inside the range. With 40000 bytes in 16384-byte
    // blocks and block 1 missing, 30000 bytes at 10000 give 6384 from block 0 and 7232 from block
    // 2, so 13616.
    for (int64_t position = offset; position < end;) {
        const int32_t block = BlockOf(position);
        const int64_t blockEnd = std::min(int64_t{block} * m_blockSize + m_blockSize, end);
        if (TestBit(m_bitfield, block)) {
            total += blockEnd - position;
        }
        position = blockEnd;
    }
    return total;
}

bool PartialFileBase::MarkRemote(int64_t offset, int64_t length) {
    if (m_bitfield != nullptr && offset >= 0 && length > 0) {
        const int32_t count = BlockCount();
        // Rounds outward: a block touched by even one byte of the range loses its bit, since a bit
        // can only stand for a whole block.
        const int64_t first = offset / m_blockSize;
        const int64_t last = std::min<int64_t>((offset + length - 1) / m_blockSize, count - 1);
        for (int64_t block = first; block <= last; ++block) {
            ClearBit(m_bitfield, static_cast<int32_t>(block));
        }
        if (first <= last) {
            NoteDirtyBlocks(static_cast<int32_t>(first), static_cast<int32_t>(last));
        }
    }
    m_complete = false;
    return true;
}

int64_t PartialFileBase::GetLocalByteCount() {
    if (m_complete) {
        return m_dataSize;
    }
    if (m_bitfield == nullptr) {
        return 0;
    }
    const int32_t count = BlockCount();
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (TestBit(m_bitfield, i)) {
            total += SizeOfBlock(i);  // the short last block counts its own bytes
        }
    }
    return total;
}

// Returns true with the range starting at its first missing byte, or false with length 0 when all
// of it is local. The offset then lies on the block border after the range, which can be past its
// old end.
bool PartialFileBase::SkipLocalPrefix(StorageRange& range) {
    if (m_complete && range.m_length > 0) {
        // Every block is present: the walk below would end past the range's last block.
        const int64_t last = (range.m_offset + range.m_length - 1) / m_blockSize;
        range.m_offset = (last + 1) * m_blockSize;
        range.m_length = 0;
        return false;
    }
    while (range.m_length > 0) {
        if (!IsBytePresent(range.m_offset)) {
            return true;
        }
        const int64_t next = (range.m_offset / m_blockSize + 1) * m_blockSize;
        const int64_t step = std::min(next - range.m_offset, range.m_length);
        range.m_offset = next;
        range.m_length -= step;
    }
    range.m_length = 0;
    return false;
}

bool PartialFileBase::GetMissingExtent(StorageRange& range) {
    const int64_t start = range.m_offset;
    const int64_t end = range.m_offset + range.m_length;
    int64_t length = 0;
    while (start + length < end && !IsBytePresent(start + length)) {
        // The first step runs to the next block border and later ones take whole blocks, so the
        // result can be longer than asked. With 16384-byte blocks, 100 bytes at 20000 in a missing
        // block become 12768.
        length += length == 0 ? (start / m_blockSize + 1) * m_blockSize - start : m_blockSize;
    }
    range.m_length = length;
    return length != 0;
}

void PartialFileBase::AlignRange(StorageRange& range) {
    if (range.m_length == 0) {
        range.m_blockCount = 0;
        return;
    }
    const int64_t start = range.m_offset / m_blockSize * m_blockSize;
    const int64_t rawEnd = range.m_offset + range.m_length;
    // With 40000 bytes in 16384-byte blocks, 15000 bytes at 20000 start at 16384 and end at 49152,
    // which is cut to 40000. That leaves 23616 bytes in 2 blocks.
    const int64_t end = std::min((rawEnd + m_blockSize - 1) / m_blockSize * m_blockSize, m_dataSize);
    range.m_offset = start;
    range.m_length = std::max<int64_t>(end - start, 0);
    range.m_blockCount = static_cast<uint32_t>((range.m_length + m_blockSize - 1) / m_blockSize);
}

// Finds the first run of missing blocks. False means a present block ended the run, so the rest of
// the range is still unexamined; true means the walk reached the range's end. True with a block
// count of 0 means nothing is missing.
bool PartialFileBase::FindMissingRun(int64_t offset, int64_t length, MissingRun& run) {
    run = MissingRun{};
    if (length <= 0 || offset < 0) {
        return true;
    }
    const int64_t first = offset / m_blockSize;
    const int64_t last = (offset + length - 1) / m_blockSize;
    bool started = false;
    for (int64_t block = first; block <= last; ++block) {
        const bool present =
            m_complete || (m_bitfield != nullptr && TestBit(m_bitfield, static_cast<int32_t>(block)));
        if (!present) {
            if (!started) {
                started = true;
                run.m_offset = block * m_blockSize;
            }
            ++run.m_blockCount;
        } else if (started) {
            // Cut at the data's end, because a short last block has fewer bytes than the block
            // count suggests.
            run.m_length =
                std::min<int64_t>(int64_t{run.m_blockCount} * m_blockSize, m_dataSize - run.m_offset);
            return false;
        }
    }
    if (started) {
        run.m_length = std::min<int64_t>(int64_t{run.m_blockCount} * m_blockSize, m_dataSize - run.m_offset);
    }
    return true;
}

bool PartialFileBase::Matches(const char* path, int64_t dataSize, int32_t fileVersion) {
    if (path == nullptr || dataSize != m_dataSize || fileVersion != m_fileVersion) {
        return false;
    }
    std::string normal = path;
    // Backslashes become slashes and case is ignored, so different spellings of one path match.
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return String::EqualNoCase(normal.c_str(), m_data.Name());
}

void PartialFileBase::NoteDirtyBlocks(int32_t, int32_t) {}

}  // namespace Korvanta::Storage
