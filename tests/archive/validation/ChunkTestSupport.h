// Helpers for the raw-chunk validation and repair tests: a fixture archive
// whose files carry raw-chunk MD5s, archived files opened with their
// chunk-validation record as the open calls open them, damage to the bytes
// on disk, and the repair log sent into the test's folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace ChunkTest {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kChunk = 512;

class ChunkedArchive {
public:
    // One stored file per entry of files ({name, data}), block index in order.
    ChunkedArchive(const std::vector<std::pair<std::string, Bytes>>& files, const KvTest::TempDir& dir);

    ArchiveRecord* Record() const { return m_archive->Record(); }
    const std::string& Path() const { return m_path; }
    // The archive's bytes as written, before any damage.
    const Bytes& Image() const { return m_image; }
    // The file offset of a block's stored byte 0, and of its digest table.
    uint64_t DataOffset(uint32_t block) const;
    uint64_t DigestOffset(uint32_t block) const;
    // Flips the bits of one byte of the file on disk.
    void Spoil(uint64_t fileOffset) const;

private:
    std::string m_path;
    Bytes m_image;
    std::unique_ptr<FileLayerTest::OpenedArchive> m_archive;
    KvTest::ArchiveFixtureWriter m_writer;
};

// The archived file with its chunk-validation record, made with the
// archive's raw chunk size unless one is given; null on failure.
HArcFile* OpenValidated(ArchiveRecord* archive, uint32_t block, const char* name, uint32_t openFlags = 0,
                        uint32_t chunkSize = 0);

// The repair log goes into dir while this lives.
class RepairLogInto {
public:
    explicit RepairLogInto(const KvTest::TempDir& dir);
    ~RepairLogInto();
    std::string Text() const;

private:
    std::string m_dir;
    bool m_hadDirectory = false;
    std::string m_previous;
};

int CountInChain(int32_t code, const std::string& part);

}  // namespace ChunkTest
