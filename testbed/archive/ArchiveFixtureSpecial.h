// The special files of fixture archives, written from the format's
// description: "(listfile)" as CRLF-ended lines in case-insensitive order,
// and "(attributes)" with its columns over every block of the archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvTest {

// Names sorted without regard to case (unless sorted is false), each ended by "\r\n".
std::string FixtureListfileText(std::vector<std::string> names, bool sorted = true);

struct FixtureAttributes {
    uint32_t m_crc32 = 0;
    uint64_t m_fileTime = 0;
    std::array<uint8_t, 16> m_md5{};
    bool m_delta = false;
};

// "(attributes)" for blocks.size() blocks: version 100, the flags, then the
// columns the flags name (1 CRC-32, 2 time, 4 MD5, 8 delta bits); with
// oldDelta the delta column takes 4 bytes per block, its bits at its start.
std::vector<uint8_t> FixtureAttributesBytes(uint32_t flags, const std::vector<FixtureAttributes>& blocks,
                                            bool oldDelta = false);

// The attributes of a file's content: zlib's CRC-32 and the MD5.
FixtureAttributes FixtureAttributesOf(const std::vector<uint8_t>& data, uint64_t fileTime = 0,
                                      bool delta = false);

struct FixtureSpecialOptions {
    bool m_listfile = true;
    // Names left out of "(listfile)", and names it carries that no file has.
    std::vector<std::string> m_unlisted;
    std::vector<std::string> m_extraNames;
    // False: the names in the order the files were added, then the extra ones.
    bool m_sortListfile = true;
    uint32_t m_attributeFlags = 0;  // 0: no "(attributes)"
};

// Adds the files in order, then "(listfile)" naming them, then
// "(attributes)" (the last block) with each file's CRC-32 and MD5, a file
// time of 1000 + the block index, and delta bits for odd blocks. The
// answer is every block's attributes as written.
std::vector<FixtureAttributes> AddFilesWithSpecials(ArchiveFixtureWriter& writer,
                                                    const std::vector<FixtureFile>& files,
                                                    const FixtureSpecialOptions& options);

}  // namespace KvTest
