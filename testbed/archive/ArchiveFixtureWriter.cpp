// The fixture archive writer: files behind the header, then the extended
// tables, the classic hash and block tables and the hi-block table, so that
// each classic table's stored length is the distance to what follows it.
#include "testbed/archive/ArchiveFixtureWriter.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/hash/MD5.h"
#include "testbed/archive/ArchiveFixtureBytes.h"
#include "testbed/archive/ArchiveFixtureCipher.h"
#include "testbed/archive/ArchiveFixtureExtended.h"

namespace KvTest {
namespace {

using namespace FixtureBytes;

// Assembles a whole archive file in memory. Build appends each file's stored bytes to a buffer
// that begins with the header, records a block for it and places named files in the hash table. It
// then appends the tables and fills in the header last, when positions, sizes and MD5s are known.
// Edit hooks run between these steps, so what is serialised afterwards follows the edited data.
// Positions are the buffer's size just before an append, so the order of the appends is the
// layout. WriteFile saves what Build returns, and Layout describes the last Build that finished.
constexpr uint32_t kArchiveMagic = 0x1A415356;   // 'V' 'S' 'A' 0x1A
constexpr uint32_t kUserDataMagic = 0x1B415356;  // 'V' 'S' 'A' 0x1B
constexpr uint32_t kHetTag = 0x1A544548;         // 'H' 'E' 'T' 0x1A
constexpr uint32_t kBetTag = 0x1A544542;         // 'B' 'E' 'T' 0x1A
constexpr size_t kHeaderImageSize = 208;
constexpr size_t kUserDataHeaderSize = 12;
constexpr size_t kExtendedHeadSize = 12;
// A file with none of these bits set is stored as it is; kImploded and kCompressed both lie in
// this range.
constexpr uint32_t kStorageBits = 0x0000FF00;

uint32_t HeaderSizeForVersion(uint16_t version) {
    switch (version) {
        case 0:
            return 32;
        case 1:
            return 44;
        case 3:
            return 208;
        default:
            return 68;
    }
}

// Exact multiples stay put: 0 gives 0, 32 gives 512, 512 gives 512 and 513 gives 1024.
uint64_t RoundUp512(uint64_t value) {
    return (value + 511) / 512 * 512;
}

// Doubles from 4 until the table reaches 4/3 of the named files, rounded down: 3 names need 4
// slots, 4 names need 5 and so get 8. At least one slot stays empty.
uint32_t DefaultHashEntries(const std::vector<FixtureFile>& files) {
    const uint64_t named = std::count_if(files.begin(), files.end(),
                                         [](const FixtureFile& file) { return !file.m_name.empty(); });
    uint32_t entries = 4;
    while (entries < 4 * named / 3) {
        entries *= 2;
    }
    return entries;
}

// An explicit m_fileSize wins unchecked, which lets a block claim a size its data does not have.
uint32_t FileSizeOf(const FixtureFile& file) {
    if (file.m_fileSize) {
        return *file.m_fileSize;
    }
    if (file.m_data.size() > UINT32_MAX) {
        throw std::logic_error("fixture file too large");
    }
    return uint32_t(file.m_data.size());
}

// The stored bytes of a file whose data start at position, and its plain
// sector offset table when it has one.
Bytes StoredBytes(const FixtureFile& file, uint64_t position, uint32_t sectorSize,
                  std::vector<uint32_t>* table) {
    table->clear();
    if (file.m_storedBytes) {
        return *file.m_storedBytes;
    }
    const uint32_t flags = file.m_flags | FixtureFlags::kExists;
    if ((flags & kStorageBits) == 0) {
        return file.m_data;
    }
    FixtureSectors::SectoredFile sectored =
        FixtureSectors::Build(file.m_name, file.m_data, FileSizeOf(file), flags, position, sectorSize,
                              file.m_zlibLevel, file.m_sectors);
    *table = std::move(sectored.m_offsets);
    return sectored.m_stored;
}

// Probes linearly from the name's home slot and wraps at the end: in a table of 4, slot 3 is
// followed by slot 0. The mask works only because Build insists on a power of two. Files with
// equal names are not merged; each takes the next empty slot.
void PlaceHashEntry(std::vector<FixtureHashEntry>& table, const FixtureFile& file, uint32_t blockIndex,
                    int64_t& slotOut) {
    const size_t mask = table.size() - 1;
    size_t slot = FixtureCipher::HashName(file.m_name, FixtureCipher::kHashTableIndex) & mask;
    for (size_t step = 0; table[slot].m_blockIndex != kFixtureEmptySlot; ++step, slot = (slot + 1) & mask) {
        // After as many steps as there are slots, the probe is back at its start and has found
        // each of them taken.
        if (step == table.size()) {
            throw std::logic_error("fixture hash table is full");
        }
    }
    table[slot] = {FixtureCipher::HashName(file.m_name, FixtureCipher::kHashNameA),
                   FixtureCipher::HashName(file.m_name, FixtureCipher::kHashNameB),
                   file.m_locale,
                   file.m_platform,
                   0,
                   blockIndex};
    slotOut = int64_t(slot);
}

Bytes SerialiseHashTable(const std::vector<FixtureHashEntry>& table) {
    Bytes bytes(16 * table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const FixtureHashEntry& entry = table[i];
        Put32(bytes, 16 * i, entry.m_hashA);
        Put32(bytes, 16 * i + 4, entry.m_hashB);
        Put16(bytes, 16 * i + 8, entry.m_locale);
        bytes[16 * i + 10] = entry.m_platform;
        bytes[16 * i + 11] = entry.m_reserved;
        Put32(bytes, 16 * i + 12, entry.m_blockIndex);
    }
    return bytes;
}

// The position field holds only the low 32 bits; Build puts the next 16 into the hi-block table.
Bytes SerialiseBlockTable(const std::vector<FixtureBlockEntry>& blocks) {
    Bytes bytes(16 * blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        Put32(bytes, 16 * i, blocks[i].m_position);
        Put32(bytes, 16 * i + 4, blocks[i].m_storedSize);
        Put32(bytes, 16 * i + 8, blocks[i].m_fileSize);
        Put32(bytes, 16 * i + 12, blocks[i].m_flags);
    }
    return bytes;
}

// A classic table as stored: optionally a zlib unit, enciphered as a whole.
Bytes StoredTable(const Bytes& plain, bool compress, uint32_t key) {
    Bytes stored = compress ? ZlibUnit(plain) : plain;
    FixtureCipher::Encrypt(stored.data(), stored.size(), key);
    return stored;
}

// An extended table block: 12-byte head, then the body (optionally a zlib
// unit), enciphered from the body on.
Bytes StoredExtendedBlock(uint32_t tag, const Bytes& body, bool compress, uint32_t key) {
    Bytes block;
    Put32(block, 0, tag);
    Put32(block, 4, 1);
    // The head records the body's length before compression, and stays readable because
    // encipherment starts behind it.
    Put32(block, 8, body.size());
    Append(block, compress ? ZlibUnit(body) : body);
    FixtureCipher::Encrypt(block.data() + kExtendedHeadSize, block.size() - kExtendedHeadSize, key);
    return block;
}

void PutMD5(Bytes& image, size_t offset, const Bytes& data) {
    const Korvanta::Hash::MD5Value md5 = Korvanta::Hash::MD5DigestValue(data.data(), data.size());
    std::copy(md5.begin(), md5.end(), image.begin() + ptrdiff_t(offset));
}

}  // namespace

// The answer doubles as the block index because Build makes one block per file in this same order,
// though a table hook may later change the block list.
uint32_t ArchiveFixtureWriter::AddFile(FixtureFile file) {
    m_files.push_back(std::move(file));
    return uint32_t(m_files.size() - 1);
}

uint32_t ArchiveFixtureWriter::AddFile(std::string name, std::vector<uint8_t> data, uint32_t flags,
                                       uint16_t locale, uint8_t platform) {
    FixtureFile file;
    file.m_name = std::move(name);
    file.m_data = std::move(data);
    file.m_flags = flags;
    file.m_locale = locale;
    file.m_platform = platform;
    return AddFile(std::move(file));
}

// Works on a local layout and leaves the added files in place, so Build can run again after
// further changes. If it throws, Layout still describes the previous successful run.
std::vector<uint8_t> ArchiveFixtureWriter::Build() {
    FixtureLayout layout;
    const uint32_t headerSize = m_headerSize.value_or(HeaderSizeForVersion(m_version));
    if (headerSize < 32) {
        throw std::logic_error("an archive header holds at least 32 bytes");
    }
    if (m_extendedTables && headerSize < 68) {
        throw std::logic_error("extended tables need a header of at least 68 bytes");
    }
    if (m_rawChunkSize > 0 && headerSize < kHeaderImageSize) {
        throw std::logic_error("a raw chunk size needs a 208-byte header");
    }
    const uint64_t userDataEnd = m_userData ? kUserDataHeaderSize + m_userData->size() : 0;
    const uint64_t archiveOffset = m_archiveOffset.value_or(RoundUp512(userDataEnd));
    if (archiveOffset < userDataEnd) {
        throw std::logic_error("the archive would overlap its user data");
    }
    layout.m_archiveOffset = archiveOffset;
    layout.m_headerSize = headerSize;

    // Files, each followed by its chunk MD5s.
    Bytes archive(headerSize, 0);
    std::vector<FixtureBlockEntry>& blocks = layout.m_blockTable;
    std::vector<std::string> names;
    // Shift 3 gives 4096 and shift 22 gives 2^31. From 23 on the size no longer fits 32 bits, so 0
    // is passed instead.
    const uint32_t sectorSize = m_sectorShift < 23 ? 512u << m_sectorShift : 0;
    for (const FixtureFile& file : m_files) {
        const uint64_t position = archive.size();
        layout.m_sectorTables.emplace_back();
        const Bytes stored = StoredBytes(file, position, sectorSize, &layout.m_sectorTables.back());
        if (stored.size() > UINT32_MAX) {
            throw std::logic_error("fixture file too large");
        }
        // The stored size covers the file's bytes alone; the chunk MD5s appended below are not
        // counted in it.
        blocks.push_back(
            {position, uint32_t(stored.size()), FileSizeOf(file), file.m_flags | FixtureFlags::kExists});
        names.push_back(file.m_name);
        Append(archive, stored);
        Append(archive, ChunkMD5s(stored, m_rawChunkSize));
    }

    const uint32_t hashEntries = m_hashEntries.value_or(DefaultHashEntries(m_files));
    if (hashEntries == 0 || (hashEntries & (hashEntries - 1)) != 0) {
        throw std::logic_error("hash table entries must be a power of two (spoil them with EditTables)");
    }
    std::vector<FixtureHashEntry>& hashTable = layout.m_hashTable;
    // Each slot starts with kFixtureEmptySlot as its block index, which is what ends a probe in
    // PlaceHashEntry.
    hashTable.assign(hashEntries, FixtureHashEntry{});
    layout.m_hashSlotOfBlock.assign(m_files.size(), -1);
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (!m_files[i].m_name.empty()) {
            PlaceHashEntry(hashTable, m_files[i], uint32_t(i), layout.m_hashSlotOfBlock[i]);
        }
    }
    // This must come before any table is serialised: the extended bodies, the classic tables, the
    // hi-block decision and the header counts below are all taken from the edited vectors.
    if (m_tableEdit) {
        m_tableEdit(hashTable, blocks);
    }

    // The image is always the full 208 bytes, so fields can be filled in without checking the
    // header size; a shorter header just drops the tail when it is copied.
    Bytes image(kHeaderImageSize, 0);
    if (m_extendedTables) {
        FixtureExtended::Bodies bodies = FixtureExtended::BuildBodies(blocks, names);
        if (m_extendedEdit) {
            m_extendedEdit(bodies.m_het, bodies.m_bet);
        }
        const Bytes het = StoredExtendedBlock(kHetTag, bodies.m_het, m_compressTables,
                                              FixtureCipher::kExtendedHashTableKey);
        const Bytes bet = StoredExtendedBlock(kBetTag, bodies.m_bet, m_compressTables,
                                              FixtureCipher::kExtendedBlockTableKey);
        layout.m_hetPosition = archive.size();
        layout.m_hetStoredSize = het.size();
        Append(archive, het);
        Append(archive, ChunkMD5s(het, m_rawChunkSize));
        layout.m_betPosition = archive.size();
        layout.m_betStoredSize = bet.size();
        Append(archive, bet);
        Append(archive, ChunkMD5s(bet, m_rawChunkSize));
        // These MD5s cover the blocks as stored, head included and body enciphered, but not the
        // chunk MD5s behind them.
        PutMD5(image, 160, bet);
        PutMD5(image, 176, het);
        layout.m_hetData = std::move(bodies.m_het);
        layout.m_betData = std::move(bodies.m_bet);
    }

    const Bytes hashStored =
        StoredTable(SerialiseHashTable(hashTable), m_compressTables, FixtureCipher::kHashTableKey);
    layout.m_hashTablePosition = archive.size();
    layout.m_hashTableStoredSize = hashStored.size();
    Append(archive, hashStored);
    // The gap is left out of the hash table's stored size, so a nonzero gap makes the distance to
    // the block table larger than that size.
    archive.resize(archive.size() + m_gapAfterHashTable, 0);

    const Bytes blockStored =
        StoredTable(SerialiseBlockTable(blocks), m_compressTables, FixtureCipher::kBlockTableKey);
    layout.m_blockTablePosition = archive.size();
    layout.m_blockTableStoredSize = blockStored.size();
    Append(archive, blockStored);
    PutMD5(image, 112, blockStored);
    PutMD5(image, 128, hashStored);

    const bool needsHiBlock = m_alwaysHiBlock || std::any_of(blocks.begin(), blocks.end(), [](const auto& b) {
                                  return (b.m_position >> 32) != 0;
                              });
    if (needsHiBlock) {
        // The hi-block position occupies header bytes 32 to 39 and the high words of the table
        // positions bytes 40 to 43, hence 44.
        if (headerSize < 44) {
            throw std::logic_error("a 32-byte header has no room for a hi-block table");
        }
        Bytes hiBlock(2 * blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            Put16(hiBlock, 2 * i, blocks[i].m_position >> 32);
        }
        layout.m_hiBlockTablePosition = archive.size();
        Append(archive, hiBlock);
        PutMD5(image, 144, hiBlock);
    }
    layout.m_archiveSize = archive.size();

    Put32(image, 0, kArchiveMagic);
    Put32(image, 4, headerSize);
    // Only the low 32 bits fit here; the full size goes to offset 44, which a 32-byte or 44-byte
    // header does not reach.
    Put32(image, 8, layout.m_archiveSize);
    Put16(image, 12, m_version);
    Put16(image, 14, m_sectorShift);
    Put32(image, 16, layout.m_hashTablePosition);
    Put32(image, 20, layout.m_blockTablePosition);
    Put32(image, 24, hashTable.size());
    Put32(image, 28, blocks.size());
    Put64(image, 32, layout.m_hiBlockTablePosition);
    Put16(image, 40, layout.m_hashTablePosition >> 32);
    Put16(image, 42, layout.m_blockTablePosition >> 32);
    Put64(image, 44, layout.m_archiveSize);
    Put64(image, 52, layout.m_betPosition);
    Put64(image, 60, layout.m_hetPosition);
    Put64(image, 68, layout.m_hashTableStoredSize);
    Put64(image, 76, layout.m_blockTableStoredSize);
    Put64(image, 84, needsHiBlock ? 2 * blocks.size() : 0);
    Put64(image, 92, layout.m_hetStoredSize);
    Put64(image, 100, layout.m_betStoredSize);
    Put32(image, 108, m_rawChunkSize);
    if (m_headerEdit) {
        m_headerEdit(image);
        // A hook may have changed the image's length; restoring it keeps the MD5 and the copy
        // below within bounds.
        image.resize(kHeaderImageSize);
    }
    // The digest covers bytes 0 to 191 and lands in 192 to 207. Taken after the hook, it matches
    // the edited fields and overwrites anything the hook put in its place.
    if (headerSize >= kHeaderImageSize) {
        PutMD5(image, 192, Bytes(image.begin(), image.begin() + 192));
    }
    // With a header longer than 208 bytes, the rest keeps the zeros it was created with.
    std::copy_n(image.begin(), std::min<size_t>(headerSize, kHeaderImageSize), archive.begin());

    // The bytes in front of the header start as zeros. The earlier overlap check guarantees that
    // the user data block and its data fit in them.
    Bytes file(archiveOffset, 0);
    if (m_userData) {
        if (!m_userDataHeaderOffset && archiveOffset > UINT32_MAX) {
            throw std::logic_error("a user data block reaches only 4 GB");
        }
        Put32(file, 0, kUserDataMagic);
        Put32(file, 4, m_userData->size());
        Put32(file, 8, m_userDataHeaderOffset.value_or(uint32_t(archiveOffset)));
        std::copy(m_userData->begin(), m_userData->end(), file.begin() + kUserDataHeaderSize);
    }
    Append(file, archive);
    m_layout = std::move(layout);
    return file;
}

void ArchiveFixtureWriter::WriteFile(const std::string& path) {
    // Building before the file is opened means that a setting Build rejects leaves an existing
    // file at path untouched.
    const Bytes bytes = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushing first pushes buffered bytes out, so a failed open, write or flush all end in this
    // exception.
    if (!out.flush()) {
        throw std::runtime_error("cannot write fixture archive " + path);
    }
}

}  // namespace KvTest
