// A small VSA archive writer for the tests, the sample bundle and the
// benchmark, written from the format's own description. It shares nothing
// with the library's writer or readers but the cipher and the core's MD5 and
// lookup3: header, user data block, classic and extended tables, stored,
// single-unit and sector-based files, with hooks that let a test spoil any part.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testbed/archive/ArchiveFixtureSectors.h"

namespace KvTest {

// Block flags of the format.
namespace FixtureFlags {
constexpr uint32_t kImploded = 0x00000100;
constexpr uint32_t kCompressed = 0x00000200;
constexpr uint32_t kEnciphered = 0x00010000;
constexpr uint32_t kAdjustedKey = 0x00020000;
constexpr uint32_t kPatch = 0x00100000;
constexpr uint32_t kSingleUnit = 0x01000000;
constexpr uint32_t kDeletionMarker = 0x02000000;
constexpr uint32_t kSectorChecksums = 0x04000000;
constexpr uint32_t kExists = 0x80000000;
}  // namespace FixtureFlags

constexpr uint32_t kFixtureEmptySlot = 0xFFFFFFFF;    // hash entry never used
constexpr uint32_t kFixtureDeletedSlot = 0xFFFFFFFE;  // hash entry deleted

// One hash table slot as stored (16 bytes on disk).
struct FixtureHashEntry {
    uint32_t m_hashA = kFixtureEmptySlot;
    uint32_t m_hashB = kFixtureEmptySlot;
    uint16_t m_locale = 0xFFFF;
    uint8_t m_platform = 0xFF;
    uint8_t m_reserved = 0xFF;
    uint32_t m_blockIndex = kFixtureEmptySlot;
};

// One block: the 16-byte classic entry with its hi-block word folded into
// the position (bits 32-47). Positions are relative to the archive base.
struct FixtureBlockEntry {
    uint64_t m_position = 0;
    uint32_t m_storedSize = 0;
    uint32_t m_fileSize = 0;
    uint32_t m_flags = 0;
};

struct FixtureFile {
    // Archive-internal name ('\\' separated). Empty: a block with no hash
    // entry (and no extended hash slot).
    std::string m_name;
    std::vector<uint8_t> m_data;
    // Block flags; kExists is always added. No bit of 0xFF00: stored as it
    // is (stored files are never enciphered, whatever the flags say).
    // kCompressed or kImploded: cut into sectors of the archive's sector
    // size as m_sectors says; with kSingleUnit one unit (zlib unless
    // m_sectors names a method). Enciphered under the file key when any bit
    // of 0xF0000 is set, the key adjusted with kAdjustedKey.
    uint32_t m_flags = 0;
    uint16_t m_locale = 0;
    uint8_t m_platform = 0;
    int m_zlibLevel = -1;  // 0 makes the unit longer than the data, so it is stored plain
    FixtureSectorOptions m_sectors;
    // When set, written as they stand in place of the writer's own layout
    // (the caller did any compression and encipherment); the file size is
    // still m_data's size unless m_fileSize says otherwise.
    std::optional<std::vector<uint8_t>> m_storedBytes;
    std::optional<uint32_t> m_fileSize;
};

// Where the last Build put everything. Positions and sizes are relative to
// the archive base (the header) unless they say "file offset".
struct FixtureLayout {
    uint64_t m_archiveOffset = 0;  // file offset of the header
    uint32_t m_headerSize = 0;
    uint64_t m_archiveSize = 0;
    uint64_t m_hashTablePosition = 0;
    uint64_t m_hashTableStoredSize = 0;
    uint64_t m_blockTablePosition = 0;
    uint64_t m_blockTableStoredSize = 0;
    uint64_t m_hiBlockTablePosition = 0;  // 0: none
    uint64_t m_hetPosition = 0;           // 0: no extended tables
    uint64_t m_hetStoredSize = 0;
    uint64_t m_betPosition = 0;
    uint64_t m_betStoredSize = 0;
    // The tables in plain form, as the hooks left them.
    std::vector<FixtureHashEntry> m_hashTable;
    std::vector<FixtureBlockEntry> m_blockTable;
    std::vector<uint8_t> m_hetData;  // extended table bodies before compression
    std::vector<uint8_t> m_betData;
    // Per file: the hash slot it was placed in (before the hooks), -1 for none.
    std::vector<int64_t> m_hashSlotOfBlock;
    // Per file: the plain sector offset table as written; empty for stored
    // and single-unit files and for given stored bytes.
    std::vector<std::vector<uint32_t>> m_sectorTables;
};

class ArchiveFixtureWriter {
public:
    using TableEdit =
        std::function<void(std::vector<FixtureHashEntry>& hash, std::vector<FixtureBlockEntry>& blocks)>;
    using ExtendedEdit = std::function<void(std::vector<uint8_t>& het, std::vector<uint8_t>& bet)>;
    using HeaderEdit = std::function<void(std::vector<uint8_t>& header)>;

    // Header. The version sets the header size (0: 32, 1: 44, 3: 208, any
    // other: 68) unless SetHeaderSize chose one. Defaults: version 1, shift 3.
    void SetFormatVersion(uint16_t version) { m_version = version; }
    void SetHeaderSize(uint32_t size) { m_headerSize = size; }
    void SetSectorShift(uint16_t shift) { m_sectorShift = shift; }
    // Above 0: one 16-byte MD5 per chunk behind every file and extended
    // table block (the classic tables carry none). Needs a 208-byte header.
    void SetRawChunkSize(uint32_t size) { m_rawChunkSize = size; }

    // Placement. The header lies at archiveOffset in the file; the bytes
    // before it are zero, or a user data block at file offset 0 followed by
    // its data. With user data and no offset set, the header goes to the
    // first multiple of 512 behind the data.
    void SetArchiveOffset(uint64_t fileOffset) { m_archiveOffset = fileOffset; }
    void SetUserData(std::vector<uint8_t> userData) { m_userData = std::move(userData); }
    // The user data block's header offset, in place of the true one.
    void SetUserDataHeaderOffset(uint32_t offset) { m_userDataHeaderOffset = offset; }

    // Tables. Hash entries: a power of two (default: at least 4 and at least
    // 4/3 of the named files). Compressed tables: zlib units wherever they
    // come out shorter. Extended tables need a header of at least 68 bytes.
    void SetHashTableEntries(uint32_t entries) { m_hashEntries = entries; }
    void SetCompressTables(bool compress) { m_compressTables = compress; }
    void SetExtendedTables(bool extended) { m_extendedTables = extended; }
    // A hi-block table is written when a position needs it, or always with this.
    void SetHiBlockTable(bool always) { m_alwaysHiBlock = always; }
    void SetGapAfterHashTable(uint32_t bytes) { m_gapAfterHashTable = bytes; }

    // Files, stored in the order added; the answer is the block index.
    uint32_t AddFile(FixtureFile file);
    uint32_t AddFile(std::string name, std::vector<uint8_t> data, uint32_t flags = 0, uint16_t locale = 0,
                     uint8_t platform = 0);

    // Hooks run in this order during Build: the plain classic tables once
    // files are placed (entries may be changed, added or removed: the header
    // counts follow the vectors); the extended table bodies before they are
    // compressed and enciphered; the 208-byte header image before its MD5
    // (only the header size's bytes are written).
    void EditTables(TableEdit edit) { m_tableEdit = std::move(edit); }
    void EditExtendedTables(ExtendedEdit edit) { m_extendedEdit = std::move(edit); }
    void EditHeader(HeaderEdit edit) { m_headerEdit = std::move(edit); }

    // The whole file. Throws std::logic_error for settings the format cannot hold.
    std::vector<uint8_t> Build();
    // Build, then write the bytes to a new file at path.
    void WriteFile(const std::string& path);
    const FixtureLayout& Layout() const { return m_layout; }

private:
    uint16_t m_version = 1;
    std::optional<uint32_t> m_headerSize;
    uint16_t m_sectorShift = 3;
    uint32_t m_rawChunkSize = 0;
    std::optional<uint64_t> m_archiveOffset;
    std::optional<std::vector<uint8_t>> m_userData;
    std::optional<uint32_t> m_userDataHeaderOffset;
    std::optional<uint32_t> m_hashEntries;
    bool m_compressTables = false;
    bool m_extendedTables = false;
    bool m_alwaysHiBlock = false;
    uint32_t m_gapAfterHashTable = 0;
    std::vector<FixtureFile> m_files;
    TableEdit m_tableEdit;
    ExtendedEdit m_extendedEdit;
    HeaderEdit m_headerEdit;
    FixtureLayout m_layout;
};

// The extended tables' 64-bit name hash: lookup3's hashlittle2 (seeds 2 and
// 1) over the name lower-cased with '/' turned into '\\', at most 259 bytes.
uint64_t FixtureExtendedNameHash(const std::string& name);

}  // namespace KvTest
