// Korvanta::Storage::SplitPartialFile: a streamed file whose data file has
// its final size and layout from the start, with the block bitfield in a
// companion meta file ("<path>.meta": "PARTIAL1", data size, file version,
// block size, bitfield), rewritten whole at every flush by the lock holder.
#pragma once

#include <cstdint>

#include "core/file/FileStack.h"
#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {

constexpr int64_t kMetaHeaderSize = 24;

struct MetaHeader {
    int64_t m_dataSize = 0;
    int32_t m_fileVersion = 0;
    int32_t m_blockSize = 0;
};

class SplitPartialFile : public PartialFileBase {
public:
    static SplitPartialFile* Open(const FileStackCell* chain, const char* path, int64_t dataSize,
                                  int32_t fileVersion, const PreallocateRequest* request);

    // Writes the header, the bitfield and the size when the lock is held (or
    // a stale lock could be taken); true without writing otherwise.
    static bool WriteMetaHeader(StorageFile& meta, File::LockFileHolder* lock, int64_t dataSize,
                                int32_t blockSize, int32_t fileVersion, const Bitfield* bitfield);
    // Reads the header; its sizes must fit the meta file and the bitfield
    // before the bitfield's bytes are read into it. Outputs change only on success.
    static bool ReadMetaHeader(StorageFile& meta, int64_t* dataSize, int32_t* blockSize, int32_t* fileVersion,
                               Bitfield* bitfield);

    // The size of a meta file holding the bitfield: header and bitfield bytes.
    static int64_t GetMetaSize(const Bitfield* bitfield);

    ~SplitPartialFile() override;

    bool WriteBlocks(const void* buffer, int64_t offset, uint32_t length) override;
    bool WriteBlockData(const void* buffer, int64_t offset, uint32_t length) override;
    void MarkBlocksPresent(int64_t offset, uint32_t length) override;
    bool FlushBitfield() override;
    bool Close() override;

private:
    SplitPartialFile(int64_t dataSize, int32_t fileVersion, const File::LockFileHolder& lock);

    StorageFile m_meta;
    bool m_open = false;
};

}  // namespace Korvanta::Storage
