// The tests' own VSA archive reader, written from the format's description
// and sharing nothing with the library but the tests' cipher: it finds the
// header, reads the classic hash and block tables (enciphered, perhaps
// compressed as a whole) and decodes stored, single-unit and sector files
// with zlib, bzip2, the LZMA SDK's decoder and the zero-run coder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvTest {

struct FixtureReadArchive {
    uint64_t m_base = 0;  // file offset of the header
    uint16_t m_version = 0;
    uint32_t m_headerSize = 0;
    uint32_t m_sectorSize = 0;
    uint32_t m_rawChunkSize = 0;
    uint64_t m_archiveSize = 0;
    std::vector<FixtureHashEntry> m_hashTable;
    std::vector<FixtureBlockEntry> m_blockTable;
};

class ArchiveFixtureReader {
public:
    // Throws std::runtime_error for anything the format does not allow.
    explicit ArchiveFixtureReader(std::vector<uint8_t> bytes);
    static ArchiveFixtureReader FromFile(const std::string& path);

    const FixtureReadArchive& Archive() const { return m_archive; }
    // The block index of a name with neutral locale and platform, if any.
    std::optional<uint32_t> Find(const std::string& name) const;
    // A file's content; throws when it cannot be decoded or checks fail.
    std::vector<uint8_t> Read(const std::string& name) const;
    std::vector<uint8_t> ReadBlock(uint32_t blockIndex, const std::string& name) const;
    // The names of "(listfile)", split at line ends.
    std::vector<std::string> Listfile() const;

private:
    std::vector<uint8_t> m_bytes;
    FixtureReadArchive m_archive;
};

}  // namespace KvTest
