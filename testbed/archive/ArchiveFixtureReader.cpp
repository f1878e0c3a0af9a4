// The fixture reader: header, classic tables and file data, each checked
// against the format's rules as it is read.
#include "testbed/archive/ArchiveFixtureReader.h"

#include <bzlib.h>
#include <lzma/LzmaDec.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testbed/archive/ArchiveFixtureCipher.h"

namespace KvTest {
namespace {

using Bytes = std::vector<uint8_t>;

// Parses a whole archive held in memory and decodes its files, throwing a runtime_error through
// one shared helper when a check fails. The constructor finds the header and unpacks the hash and
// block tables into m_archive, which the lookups then read without changing it. A read by name
// goes from Find to a block index and on to ReadBlock, which cuts the stored bytes out of m_bytes,
// removes the cipher and passes each unit to DecodeUnit. DecodeUnit picks a decompressor by the
// unit's first byte, and the caller must already know the decoded length, since plain units are
// recognised by it. The compressed tables go through the same decoder as file data.
[[noreturn]] void Fail(const std::string& why) {
    throw std::runtime_error("fixture reader: " + why);
}

// Builds the value from single bytes, lowest first, so the result does not depend on the host's
// byte order: 56 53 41 1B reads as 0x1B415356.
uint32_t U32(const Bytes& b, uint64_t at) {
    if (at + 4 > b.size()) {
        Fail("read past the end");
    }
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const Bytes& b, uint64_t at) {
    return uint16_t(U32(b, at) & 0xFFFF);
}
uint64_t U64(const Bytes& b, uint64_t at) {
    return uint64_t(U32(b, at)) | uint64_t(U32(b, at + 4)) << 32;
}

Bytes Slice(const Bytes& b, uint64_t at, uint64_t length) {
    // Testing at first keeps b.size() - at from wrapping, and subtracting instead of adding means
    // a huge length cannot overflow past the check.
    if (at > b.size() || length > b.size() - at) {
        Fail("range outside the file");
    }
    return Bytes(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + length));
}

Bytes Inflate(const Bytes& in, size_t expected) {
    Bytes out(expected);
    uLongf length = uLongf(expected);
    // length goes in as the room in out and comes back as the bytes written, so a stream that ends
    // early is caught by the second test and one that is too long by zlib's own result.
    if (uncompress(out.data(), &length, in.data(), uLong(in.size())) != Z_OK || length != expected) {
        Fail("zlib unit does not inflate to its length");
    }
    return out;
}

Bytes Bunzip(const Bytes& in, size_t expected) {
    Bytes out(expected);
    unsigned int length = unsigned(expected);
    // The bzip2 call takes its source as a non-const pointer, hence a private copy instead of a
    // cast on in.
    Bytes copy = in;
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                   reinterpret_cast<char*>(copy.data()), unsigned(copy.size()), 0,
                                   0) != BZ_OK ||
        length != expected) {
        Fail("bzip2 unit does not expand to its length");
    }
    return out;
}

Bytes Unlzma(const Bytes& in, size_t expected) {
    // The head is 14 bytes: a zero byte, five bytes of LZMA properties, then the decoded length in
    // eight bytes, lowest first. The compressed data start at byte 14.
    if (in.size() < 14 || in[0] != 0) {
        Fail("LZMA unit head");
    }
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
        length |= uint64_t(in[6 + i]) << (8 * i);
    }
    if (length != expected) {
        Fail("LZMA unit length");
    }
    // The decoder gets its working memory through these two functions. The lambdas capture
    // nothing, which is what lets them convert to plain function pointers.
    static ISzAlloc allocator = {[](void*, size_t size) { return std::malloc(size); },
                                 [](void*, void* address) { std::free(address); }};
    Bytes out(expected);
    SizeT outLength = expected;
    SizeT inLength = in.size() - 14;
    ELzmaStatus status;
    // LZMA_FINISH_END asks the decoder to treat the end of the output as the end of the stream, so
    // data that would carry on past expected bytes is an error and not a silent cut.
    if (LzmaDecode(out.data(), &outLength, in.data() + 14, &inLength, in.data() + 1, 5, LZMA_FINISH_END,
                   &status, &allocator) != SZ_OK ||
        outLength != expected) {
        Fail("LZMA unit does not decode");
    }
    return out;
}

Bytes Unsparse(const Bytes& in, size_t expected) {
    if (in.size() < 4) {
        Fail("zero-run unit head");
    }
    // This length is stored highest byte first, unlike the little-endian fields elsewhere in the
    // archive.
    const uint32_t length = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    if (length != expected) {
        Fail("zero-run unit length");
    }
    Bytes out;
    size_t i = 4;
    while (i < in.size()) {
        const uint8_t control = in[i++];
        // The high bit marks a literal of 1 to 128 bytes to copy; otherwise the byte stands for 3
        // to 130 zeros. 0x82 copies the next three bytes, while 0x05 yields eight zeros and takes
        // no further input.
        if (control & 0x80) {
            const size_t n = (control & 0x7F) + 1u;
            if (i + n > in.size()) {
                Fail("zero-run literal past the end");
            }
            out.insert(out.end(), in.begin() + ptrdiff_t(i), in.begin() + ptrdiff_t(i + n));
            i += n;
        } else {
            out.insert(out.end(), size_t(control) + 3, 0);
        }
    }
    // Fits the result to the declared length: a final run that overshoots is cut, and a shortfall
    // is filled with zeros.
    out.resize(expected);
    return out;
}

// One stored unit of expected bytes: plain when as long, else typed.
Bytes DecodeUnit(const Bytes& unit, size_t expected) {
    // Equal length is the sole sign of a plain unit, which carries no type byte. A compressed unit
    // must therefore differ in length from its content, or it would be returned undecoded.
    if (unit.size() == expected) {
        return unit;
    }
    if (unit.empty()) {
        Fail("empty unit");
    }
    const Bytes body(unit.begin() + 1, unit.end());
    switch (unit[0]) {
        case 0x02:
            return Inflate(body, expected);
        case 0x10:
            return Bunzip(body, expected);
        case 0x12:
            return Unlzma(body, expected);
        case 0x20:
            return Unsparse(body, expected);
        case 0x22: {
            // The zero-run stream is inflated first; its length is unknown: try growing.
            z_stream stream{};
            // Inflate checks for an exact length, but here the inner length is not known, so the
            // stream is driven directly with spare room. The buffer is 1.5 times expected plus 64,
            // or 6208 bytes for a 4096-byte sector; a stream that needs more does not reach
            // Z_STREAM_END and fails.
            Bytes inner(expected + expected / 2 + 64);
            stream.next_in = const_cast<Bytef*>(body.data());
            stream.avail_in = uInt(body.size());
            stream.next_out = inner.data();
            stream.avail_out = uInt(inner.size());
            if (inflateInit(&stream) != Z_OK || inflate(&stream, Z_FINISH) != Z_STREAM_END) {
                // Fail throws, so the zlib state has to be released before it is called.
                inflateEnd(&stream);
                Fail("zero-run zlib unit");
            }
            inner.resize(stream.total_out);
            inflateEnd(&stream);
            return Unsparse(inner, expected);
        }
        case 0x30: {
            Bytes inner(expected * 2 + 64);
            unsigned int length = unsigned(inner.size());
            Bytes copy = body;
            if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(inner.data()), &length,
                                           reinterpret_cast<char*>(copy.data()), unsigned(copy.size()), 0,
                                           0) != BZ_OK) {
                Fail("zero-run bzip2 unit");
            }
            // length now holds what bzip2 wrote. Without the trim, Unsparse would read the unused
            // zero bytes of the buffer as further control bytes.
            inner.resize(length);
            return Unsparse(inner, expected);
        }
        default:
            Fail("unknown unit type " + std::to_string(unit[0]));
    }
}

uint32_t Adler(const Bytes& unit) {
    // The sum starts from 0, not Adler-32's usual 1, so a unit of nothing but zero bytes sums to
    // 0. That becomes 0xFFFFFFFF because ReadBlock takes a 0 in the checksum table to mean an
    // unchecked sector. The bytes 01 02 give 0x00040003.
    const uint32_t sum = uint32_t(adler32(0, unit.data(), uInt(unit.size())));
    return sum == 0 ? 0xFFFFFFFFu : sum;
}

}  // namespace

// Header fields are read at offsets from base, and the table positions found there are relative to
// base too. Later fields are read only when the version or header size says they exist, and the
// tables come last because their stored lengths depend on those fields.
ArchiveFixtureReader::ArchiveFixtureReader(Bytes bytes) : m_bytes(std::move(bytes)) {
    const Bytes& b = m_bytes;
    uint64_t base = 0;
    // With this value at the start of the file, the header lies at the offset held in bytes 8 to
    // 11; otherwise it must be at 0.
    if (U32(b, 0) == 0x1B415356) {
        base = U32(b, 8);
    }
    if (U32(b, base) != 0x1A415356) {
        Fail("no header at the base");
    }
    FixtureReadArchive& a = m_archive;
    a.m_base = base;
    a.m_headerSize = U32(b, base + 4);
    a.m_version = U16(b, base + 12);
    // The field is a shift, not a size: 3 gives 512 << 3 = 4096 bytes.
    a.m_sectorSize = 512u << U16(b, base + 14);
    a.m_archiveSize = U32(b, base + 8);
    uint64_t hashPosition = U32(b, base + 16);
    uint64_t blockPosition = U32(b, base + 20);
    const uint32_t hashEntries = U32(b, base + 24);
    const uint32_t blockEntries = U32(b, base + 28);
    uint64_t hiBlock = 0;
    if (a.m_version >= 1) {
        hiBlock = U64(b, base + 32);
        // From version 1 on, each table position gains 16 upper bits: 0x0001 over 0x00000200 makes
        // 0x100000200.
        hashPosition |= uint64_t(U16(b, base + 40)) << 32;
        blockPosition |= uint64_t(U16(b, base + 42)) << 32;
    }
    if (a.m_version >= 2 && a.m_headerSize >= 68) {
        a.m_archiveSize = U64(b, base + 44);
    }
    // With any other header size m_rawChunkSize stays 0, which makes ReadBlock skip its chunk
    // test.
    if (a.m_headerSize == 208) {
        a.m_rawChunkSize = U32(b, base + 108);
    }
    // Find wraps its slot with size - 1 as a mask, which reaches all slots only for a power of
    // two: 16 & 15 is 0, but 12 & 11 is 8. Zero would pass the bit test, so it is refused
    // separately.
    if (hashEntries == 0 || (hashEntries & (hashEntries - 1)) != 0) {
        Fail("hash table size is not a power of two");
    }
    // The hash table is stored up to the block table, the block table up to
    // the hi-block table or the archive's end.
    const uint64_t hashStored = blockPosition - hashPosition;
    const uint64_t blockStored = (hiBlock != 0 ? hiBlock : a.m_archiveSize) - blockPosition;
    // The cipher lies over the compression, so the stored bytes are deciphered before their length
    // decides anything. Sixteen hash entries expect 256 bytes: 256 stored bytes are taken as they
    // are, 192 go through DecodeUnit.
    auto table = [&](uint64_t position, uint64_t stored, uint64_t expected, uint32_t key) {
        Bytes t = Slice(b, base + position, stored);
        FixtureCipher::Decrypt(t.data(), t.size(), key);
        return stored == expected ? t : DecodeUnit(t, expected);
    };
    const Bytes hash = table(hashPosition, hashStored, 16ull * hashEntries, FixtureCipher::kHashTableKey);
    const Bytes block =
        table(blockPosition, blockStored, 16ull * blockEntries, FixtureCipher::kBlockTableKey);
    for (uint32_t i = 0; i < hashEntries; ++i) {
        FixtureHashEntry e;
        e.m_hashA = U32(hash, 16 * i);
        e.m_hashB = U32(hash, 16 * i + 4);
        e.m_locale = U16(hash, 16 * i + 8);
        e.m_platform = hash[16 * i + 10];
        e.m_blockIndex = U32(hash, 16 * i + 12);
        if (e.m_blockIndex != kFixtureEmptySlot && e.m_blockIndex >= blockEntries) {
            Fail("hash entry names no block");
        }
        a.m_hashTable.push_back(e);
    }
    for (uint32_t i = 0; i < blockEntries; ++i) {
        FixtureBlockEntry e;
        e.m_position = U32(block, 16 * i);
        e.m_storedSize = U32(block, 16 * i + 4);
        e.m_fileSize = U32(block, 16 * i + 8);
        e.m_flags = U32(block, 16 * i + 12);
        // The hi-block table holds two bytes per block, in block order, giving bits 32 to 47 of
        // the position.
        if (hiBlock != 0) {
            e.m_position |= uint64_t(U16(b, base + hiBlock + 2 * i)) << 32;
        }
        a.m_blockTable.push_back(e);
    }
}

ArchiveFixtureReader ArchiveFixtureReader::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot open " + path);
    }
    return ArchiveFixtureReader(Bytes(std::istreambuf_iterator<char>(in), {}));
}

// Probes linearly from the slot the name hashes to, wrapping at the end: in a table of 8, slot 7
// is followed by slot 0. An empty slot ends the search, and the step limit ends it in a table
// without one. Names are not stored here, so a match rests on the two further hashes.
std::optional<uint32_t> ArchiveFixtureReader::Find(const std::string& name) const {
    const auto& table = m_archive.m_hashTable;
    const uint32_t a = FixtureCipher::HashName(name, FixtureCipher::kHashNameA);
    const uint32_t b = FixtureCipher::HashName(name, FixtureCipher::kHashNameB);
    size_t slot = FixtureCipher::HashName(name, FixtureCipher::kHashTableIndex) & (table.size() - 1);
    for (size_t step = 0; step < table.size(); ++step, slot = (slot + 1) & (table.size() - 1)) {
        const FixtureHashEntry& e = table[slot];
        if (e.m_blockIndex == kFixtureEmptySlot) {
            return std::nullopt;
        }
        if (e.m_hashA == a && e.m_hashB == b && e.m_blockIndex != kFixtureDeletedSlot && e.m_locale == 0 &&
            e.m_platform == 0) {
            return e.m_blockIndex;
        }
    }
    return std::nullopt;
}

Bytes ArchiveFixtureReader::Read(const std::string& name) const {
    const std::optional<uint32_t> index = Find(name);
    if (!index) {
        Fail("no file " + name);
    }
    return ReadBlock(*index, name);
}

// The name serves only to derive the key, so it matters for enciphered blocks alone. An index past
// the table throws std::out_of_range from at() instead of the reader's own error.
Bytes ArchiveFixtureReader::ReadBlock(uint32_t blockIndex, const std::string& name) const {
    const FixtureBlockEntry& e = m_archive.m_blockTable.at(blockIndex);
    if ((e.m_flags & FixtureFlags::kExists) == 0) {
        Fail("block does not exist");
    }
    // Returning here also keeps m_fileSize - 1 in the sector count below from wrapping.
    if (e.m_fileSize == 0) {
        return {};
    }
    const uint64_t start = m_archive.m_base + e.m_position;
    const Bytes stored = Slice(m_bytes, start, e.m_storedSize);
    if (m_archive.m_rawChunkSize > 0) {
        // One MD5 per raw chunk follows the stored bytes; checked by length here.
        const uint64_t chunks = (e.m_storedSize + m_archive.m_rawChunkSize - 1) / m_archive.m_rawChunkSize;
        // The slice is thrown away; it is taken for its range check. 20480 stored bytes in chunks
        // of 16384 make two chunks, so 32 more bytes must follow.
        Slice(m_bytes, start + e.m_storedSize, 16 * chunks);
    }
    const bool enciphered = (e.m_flags & 0x000F0000) != 0;
    const uint32_t key = enciphered ? FixtureCipher::FileKey(name, e.m_position, e.m_fileSize,
                                                             (e.m_flags & FixtureFlags::kAdjustedKey) != 0)
                                    : 0;
    if ((e.m_flags & 0xFF00) == 0) {
        if (e.m_storedSize != e.m_fileSize) {
            Fail("stored file of another size");
        }
        return stored;
    }
    // A single unit has no offset table and uses the file key unchanged, just as sector 0 does.
    if (e.m_flags & FixtureFlags::kSingleUnit) {
        Bytes unit = stored;
        if (enciphered) {
            FixtureCipher::Decrypt(unit.data(), unit.size(), key);
        }
        return DecodeUnit(unit, e.m_fileSize);
    }
    // Rounds up: 10000 bytes in 4096-byte sectors give 9999 / 4096 + 1 = 3. The table then has
    // five entries, 20 bytes: three sector starts, the end of the last sector and the end of the
    // checksum table.
    const uint32_t count = (e.m_fileSize - 1) / m_archive.m_sectorSize + 1;
    Bytes tableBytes = Slice(stored, 0, 4ull * (count + 2));
    if (enciphered) {
        FixtureCipher::Decrypt(tableBytes.data(), tableBytes.size(), key - 1);
    }
    std::vector<uint32_t> offsets(count + 2);
    for (uint32_t i = 0; i < count + 2; ++i) {
        offsets[i] = U32(tableBytes, 4 * i);
    }
    // Entry 0 is where the units start: the table's size, or more when the
    // writer planned more sectors than the file came to hold.
    if (offsets[0] < 4 * (count + 2) || offsets[count + 1] != e.m_storedSize) {
        Fail("sector offset table does not match the block");
    }
    std::vector<uint32_t> sums;
    // Two equal last entries mean that no checksum table was stored. sums then stays empty and the
    // sector loop checks nothing.
    if ((e.m_flags & FixtureFlags::kSectorChecksums) && offsets[count + 1] > offsets[count]) {
        const Bytes unit = Slice(stored, offsets[count], offsets[count + 1] - offsets[count]);
        const Bytes plain = DecodeUnit(unit, 4ull * count);
        for (uint32_t i = 0; i < count; ++i) {
            sums.push_back(U32(plain, 4 * i));
        }
    }
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        // Without this test the unsigned difference below would wrap to a huge length. Offsets
        // past the stored bytes are left to Slice.
        if (offsets[i + 1] < offsets[i]) {
            Fail("sector offsets go backwards");
        }
        Bytes unit = Slice(stored, offsets[i], offsets[i + 1] - offsets[i]);
        if (!sums.empty() && sums[i] != 0 && sums[i] != Adler(unit)) {
            Fail("sector checksum");
        }
        if (enciphered) {
            FixtureCipher::Decrypt(unit.data(), unit.size(), key + i);
        }
        // The last sector holds only the remainder: for 10000 bytes, sector 2 expects 10000 - 8192
        // = 1808. DecodeUnit needs this exact figure to tell plain from compressed.
        const size_t expected =
            std::min<size_t>(m_archive.m_sectorSize, e.m_fileSize - size_t(i) * m_archive.m_sectorSize);
        const Bytes plain = DecodeUnit(unit, expected);
        out.insert(out.end(), plain.begin(), plain.end());
    }
    return out;
}

std::vector<std::string> ArchiveFixtureReader::Listfile() const {
    const Bytes text = Read("(listfile)");
    std::vector<std::string> names;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR LF pair ends a line twice; the second time the line is empty and is skipped.
            if (!line.empty()) {
                names.push_back(line);
            }
            line.clear();
        } else {
            line.push_back(char(text[i]));
        }
    }
    return names;
}

}  // namespace KvTest
