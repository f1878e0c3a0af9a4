// Fixture "(listfile)" and "(attributes)": plain text and little-endian
// columns, independent of the library's readers.
#include "testbed/archive/ArchiveFixtureSpecial.h"

#include <zlib.h>

#include <strings.h>
#include <algorithm>

#include "core/hash/MD5.h"

namespace KvTest {

namespace {

// Builds the contents of the two special files and adds them behind the ordinary ones.
// AddFilesWithSpecials takes each file's block index from the writer and gathers its name and
// checksums, then turns the names into the listfile and the gathered records into the attribute
// columns. The listfile goes in before the attributes, because its block needs a record there too.
// Numbers pass through Put, which appends the low byte first: Put(bytes, 100, 4) appends 100, 0,
// 0, 0.
void Put(std::vector<uint8_t>& bytes, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        bytes.push_back(uint8_t(value >> (8 * i)));
    }
}

}  // namespace

std::string FixtureListfileText(std::vector<std::string> names, bool sorted) {
    if (sorted) {
        // The sort is not stable, so names that differ only in case may come out in either order.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
    }
    std::string text;
    for (const std::string& name : names) {
        text += name + "\r\n";
    }
    return text;
}

std::vector<uint8_t> FixtureAttributesBytes(uint32_t flags, const std::vector<FixtureAttributes>& blocks,
                                            bool oldDelta) {
    std::vector<uint8_t> bytes;
    Put(bytes, 100, 4);
    Put(bytes, flags, 4);
    if (flags & 1) {
        for (const FixtureAttributes& block : blocks) {
            Put(bytes, block.m_crc32, 4);
        }
    }
    if (flags & 2) {
        for (const FixtureAttributes& block : blocks) {
            Put(bytes, block.m_fileTime, 8);
        }
    }
    if (flags & 4) {
        for (const FixtureAttributes& block : blocks) {
            bytes.insert(bytes.end(), block.m_md5.begin(), block.m_md5.end());
        }
    }
    if (flags & 8) {
        const size_t n = blocks.size();
        // The packed form has room for n - 1 bits: 9 blocks take (9 + 6) / 8 = 1 byte, 10 blocks
        // take 2.
        std::vector<uint8_t> bits(oldDelta ? 4 * n : (n + 6) / 8, 0);
        // The last block gets no bit, whatever its m_delta says. Writing i + 1 < n rather than i <
        // n - 1 keeps an empty list from wrapping around.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (blocks[i].m_delta) {
                // Bits fill each byte from the top: block 0 sets 0x80 in byte 0, block 9 sets 0x40
                // in byte 1.
                bits[i / 8] |= uint8_t(0x80u >> (i % 8));
            }
        }
        bytes.insert(bytes.end(), bits.begin(), bits.end());
    }
    return bytes;
}

FixtureAttributes FixtureAttributesOf(const std::vector<uint8_t>& data, uint64_t fileTime, bool delta) {
    FixtureAttributes attributes;
    attributes.m_crc32 = uint32_t(crc32(0, data.data(), uInt(data.size())));
    attributes.m_fileTime = fileTime;
    Korvanta::Hash::MD5Digest(attributes.m_md5.data(), data.data(), data.size());
    attributes.m_delta = delta;
    return attributes;
}

std::vector<FixtureAttributes> AddFilesWithSpecials(ArchiveFixtureWriter& writer,
                                                    const std::vector<FixtureFile>& files,
                                                    const FixtureSpecialOptions& options) {
    std::vector<FixtureAttributes> blocks;
    std::vector<std::string> names;
    for (const FixtureFile& file : files) {
        const uint32_t index = writer.AddFile(file);
        blocks.push_back(FixtureAttributesOf(file.m_data, 1000 + index, index % 2 == 1));
        if (!file.m_name.empty() && std::find(options.m_unlisted.begin(), options.m_unlisted.end(),
                                              file.m_name) == options.m_unlisted.end()) {
            names.push_back(file.m_name);
        }
    }
    names.insert(names.end(), options.m_extraNames.begin(), options.m_extraNames.end());
    if (options.m_listfile) {
        const std::string text = FixtureListfileText(names, options.m_sortListfile);
        std::vector<uint8_t> data(text.begin(), text.end());
        const uint32_t index = writer.AddFile("(listfile)", data);
        blocks.push_back(FixtureAttributesOf(data, 1000 + index, false));
    }
    if (options.m_attributeFlags != 0) {
        // The attributes file cannot hold a checksum of itself, so its own record stays zero. It
        // is added before the columns are built so that they cover this block as well.
        blocks.push_back(FixtureAttributes{});
        writer.AddFile("(attributes)", FixtureAttributesBytes(options.m_attributeFlags, blocks));
    }
    return blocks;
}

}  // namespace KvTest
