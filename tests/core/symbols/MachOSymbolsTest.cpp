// Mach-O symbols from images built byte by byte here (thin in both byte orders,
// universal with either kind of entries), and truncated or hostile images that
// must never be read out of bounds.
#include "core/symbols/MachOSymbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace System_StackCrawl {
namespace {

constexpr int32_t kCpuX86 = 7, kSubX86 = 3, kCpuPpc = 18, kSubPpc = 0;

// Frees the entries at the end of each scope, so the loops below can make a fresh table per round.
struct Table : SymbolTable {
    ~Table() { Free(); }
};

// The byte order is fixed at construction and affects only U16 and U32; single bytes, names and
// raw blocks are written as given. 0xFEEDFACE becomes FE ED FA CE in big-endian order and CE FA ED
// FE otherwise.
class Bytes {
public:
    explicit Bytes(bool bigEndian) : m_bigEndian(bigEndian) {}
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_data.push_back(uint8_t(m_bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
        }
    }
    void U16(uint16_t v) {
        m_data.push_back(uint8_t(m_bigEndian ? v >> 8 : v));
        m_data.push_back(uint8_t(m_bigEndian ? v : v >> 8));
    }
    void U8(uint8_t v) { m_data.push_back(v); }
    // Fills a fixed 16-byte field: shorter names are padded with zeros, longer ones are cut, and a
    // name of exactly 16 characters has no terminator.
    void Name16(const char* name) {
        const size_t length = std::strlen(name);
        for (size_t i = 0; i < 16; ++i) {
            m_data.push_back(i < length ? uint8_t(name[i]) : 0);
        }
    }
    void Raw(const std::vector<uint8_t>& bytes) { m_data.insert(m_data.end(), bytes.begin(), bytes.end()); }
    std::vector<uint8_t>& Data() { return m_data; }

private:
    bool m_bigEndian;
    std::vector<uint8_t> m_data;
};

struct Segment {
    const char* name;
    uint32_t vmaddr;
    uint32_t vmsize;
};

struct Symbol {
    std::string name;  // "" makes n_strx 0
    // The raw n_type byte, so a test can give stab values as well as section, absolute and
    // undefined types.
    uint8_t type;
    uint32_t value;
};

// mach_header, LC_SEGMENT commands without sections, LC_SYMTAB, the nlist
// entries, then the string table (which starts with an empty name).
std::vector<uint8_t> BuildImage(bool bigEndian, int32_t cpu, int32_t subtype,
                                const std::vector<Segment>& segments, const std::vector<Symbol>& symbols) {
    // A segment command without sections takes 56 bytes and the symbol table command 24. Two
    // segments give 2 * 56 + 24 = 136, so the symbols start at 28 + 136 = 164.
    const uint32_t commandBytes = uint32_t(segments.size() * 56 + 24);
    const uint32_t symbolOffset = 28 + commandBytes;
    std::vector<uint8_t> strings(1, 0);
    std::vector<uint32_t> indexes;
    for (const Symbol& s : symbols) {
        // Index 0 is the empty name at the start of the table. For kSymbols, _main gets index 1
        // and _helper gets 7.
        indexes.push_back(s.name.empty() ? 0 : uint32_t(strings.size()));
        if (!s.name.empty()) {
            strings.insert(strings.end(), s.name.begin(), s.name.end());
            strings.push_back(0);
        }
    }
    Bytes b(bigEndian);
    b.U32(0xFEEDFACE);
    b.U32(uint32_t(cpu));
    b.U32(uint32_t(subtype));
    b.U32(2);  // MH_EXECUTE
    // Counts the segment commands plus the one LC_SYMTAB that follows them.
    b.U32(uint32_t(segments.size() + 1));
    b.U32(commandBytes);
    b.U32(0);
    for (const Segment& s : segments) {
        // The fields of LC_SEGMENT in file order. vmaddr falls at byte 24 of the command and
        // vmsize at byte 28, which the hostile cases rely on. File offset and file size are 0, so
        // the symbols have to load without any segment contents.
        b.U32(1);
        b.U32(56);
        b.Name16(s.name);
        b.U32(s.vmaddr);
        b.U32(s.vmsize);
        b.U32(0);
        b.U32(0);
        b.U32(7);
        b.U32(5);
        b.U32(0);
        b.U32(0);
    }
    // LC_SYMTAB: after command and size come the symbol offset at byte 8, the symbol count at 12,
    // the string offset at 16 and the string size at 20. Entries take 12 bytes each, so nine
    // symbols put the strings at 164 + 108 = 272.
    b.U32(2);
    b.U32(24);
    b.U32(symbolOffset);
    b.U32(uint32_t(symbols.size()));
    b.U32(symbolOffset + uint32_t(symbols.size() * 12));
    b.U32(uint32_t(strings.size()));
    for (size_t i = 0; i < symbols.size(); ++i) {
        b.U32(indexes[i]);
        b.U8(symbols[i].type);
        // Each entry gets section number 1, even the undefined and absolute ones, so this field
        // cannot tell them apart from real section symbols.
        b.U8(1);
        b.U16(0);
        b.U32(symbols[i].value);
    }
    // The strings must stay last: the hostile test changes the image's final byte to remove the
    // last name's terminator.
    b.Raw(strings);
    return b.Data();
}

struct Arch {
    int32_t cpu;
    int32_t subtype;
    std::vector<uint8_t> image;
};

// fat_header and fat_arch entries in the given byte order, slices at 4096.
std::vector<uint8_t> BuildUniversal(bool bigEndian, const std::vector<Arch>& arches) {
    Bytes b(bigEndian);
    b.U32(0xCAFEBABE);
    b.U32(uint32_t(arches.size()));
    // The first loop only announces the offsets and the second one places the images, so both must
    // round to 4096 in the same way. Two 334-byte images land at 4096 and 8192.
    uint32_t offset = 4096;
    for (const Arch& a : arches) {
        b.U32(uint32_t(a.cpu));
        b.U32(uint32_t(a.subtype));
        b.U32(offset);
        b.U32(uint32_t(a.image.size()));
        // The alignment is a power of two: 12 stands for 4096.
        b.U32(12);
        offset += (uint32_t(a.image.size()) + 4095) & ~4095u;
    }
    for (const Arch& a : arches) {
        b.Data().resize((b.Data().size() + 4095) & ~size_t(4095));
        // The image keeps its own byte order, which may differ from that of the universal header
        // around it.
        b.Raw(a.image);
    }
    return b.Data();
}

// The segments touch: __TEXT covers 0x1000 to 0x1FFF and __DATA begins at 0x2000. _below at 0x0FFF
// misses __TEXT by one byte.
const std::vector<Segment> kSegments = {{"__TEXT", 0x1000, 0x1000}, {"__DATA", 0x2000, 0x1000}};
const std::vector<Symbol> kSymbols = {
    {"_main", 0x0F, 0x1010},      // external section symbol
    {"_helper", 0x0E, 0x1100},    // private section symbol
    {"_stabfun", 0x24, 0x1200},   // N_FUN stab
    {"_printf", 0x01, 0},         // undefined external
    {"", 0x0F, 0x1300},           // no name
    {"_absolute", 0x03, 0x1400},  // absolute, not in a section
    {"_bnsym", 0x2E, 0x1500},     // a stab that looks like a section symbol
    {"_data", 0x0F, 0x2010},      // in the other segment
    {"_below", 0x0F, 0x0FFF},
};

std::string NameAt(const SymbolTable& table, uint64_t address) {
    const SymbolEntry* entry = table.Find(address);
    return entry == nullptr ? "<none>" : entry->m_name == nullptr ? "<closing>" : entry->m_name;
}

// Expects __TEXT loaded at 0x50000. An address is the load address plus the symbol's distance from
// vmaddr: _main gives 0x50000 + 0x1010 - 0x1000 = 0x50010. The closing entry sits on the last
// byte, 0x50000 + 0x1000 - 1 = 0x50FFF.
void ExpectTextSymbols(const SymbolTable& table) {
    EXPECT_EQ(table.Count(), 5u);  // _main, _helper, _stabfun, _bnsym, closing
    EXPECT_EQ(NameAt(table, 0x5000F), "<none>");
    EXPECT_EQ(NameAt(table, 0x50010), "_main");
    EXPECT_EQ(NameAt(table, 0x50150), "_helper");
    EXPECT_EQ(NameAt(table, 0x50200), "_stabfun");
    // The nameless symbol at 0x50300 must be absent too, or it would be found here instead of
    // _stabfun.
    EXPECT_EQ(NameAt(table, 0x50400), "_stabfun");  // the absolute symbol is not taken
    EXPECT_EQ(NameAt(table, 0x50500), "_bnsym");
    EXPECT_EQ(NameAt(table, 0x50FFF), "<closing>");
    EXPECT_TRUE(table.HasClosingEntry(0x50FFF));
}

TEST(MachOSymbols, LoadsTheSymbolsOfOneSegmentInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        const std::vector<uint8_t> image = BuildImage(bigEndian, kCpuX86, kSubX86, kSegments, kSymbols);
        Table table;
        ASSERT_TRUE(
            LoadImageSymbolsAny(table, image.data(), image.size(), 0x50000, "__TEXT", kCpuX86, kSubX86));
        ExpectTextSymbols(table);
        Table direct;
        // Each direct loader takes one byte order and refuses the other. The refused call comes
        // first and uses the same table, so the count of five afterwards also shows that it left
        // no entries behind.
        if (bigEndian) {
            EXPECT_FALSE(
                LoadImageSymbols(direct, image.data(), image.size(), 0x50000, "__TEXT", kCpuX86, kSubX86));
            EXPECT_TRUE(LoadImageSymbolsSwapped(direct, image.data(), image.size(), 0x50000, "__TEXT",
                                                kCpuX86, kSubX86));
        } else {
            EXPECT_FALSE(LoadImageSymbolsSwapped(direct, image.data(), image.size(), 0x50000, "__TEXT",
                                                 kCpuX86, kSubX86));
            EXPECT_TRUE(
                LoadImageSymbols(direct, image.data(), image.size(), 0x50000, "__TEXT", kCpuX86, kSubX86));
        }
        ExpectTextSymbols(direct);
    }
}

TEST(MachOSymbols, RefusesOtherCpusAndMissingSegmentsAndTakesTheLastSegmentOfAName) {
    const std::vector<uint8_t> image = BuildImage(false, kCpuX86, kSubX86, kSegments, kSymbols);
    Table table;
    // CPU type and subtype must both match; the next line changes only the subtype.
    EXPECT_FALSE(LoadImageSymbols(table, image.data(), image.size(), 0x50000, "__TEXT", kCpuPpc, kSubX86));
    EXPECT_FALSE(LoadImageSymbols(table, image.data(), image.size(), 0x50000, "__TEXT", kCpuX86, 4));
    EXPECT_FALSE(
        LoadImageSymbols(table, image.data(), image.size(), 0x50000, "__LINKEDIT", kCpuX86, kSubX86));
    EXPECT_FALSE(LoadImageSymbolsAny(table, nullptr, 0, 0x50000, "__TEXT", kCpuX86, kSubX86));
    // One table went through all four refusals, so none of them may leave a partial result.
    EXPECT_EQ(table.Count(), 0u);

    ASSERT_TRUE(LoadImageSymbols(table, image.data(), image.size(), 0x80000, "__DATA", kCpuX86, kSubX86));
    // _data and the closing entry.
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(NameAt(table, 0x80010), "_data");

    Table last;
    // The first __TEXT spans 0x9000 to 0x90FF, where no symbol lies. The expected five entries can
    // come only from the second one.
    const std::vector<uint8_t> twice = BuildImage(
        false, kCpuX86, kSubX86, {{"__TEXT", 0x9000, 0x100}, {"__TEXT", 0x1000, 0x1000}}, kSymbols);
    ASSERT_TRUE(LoadImageSymbols(last, twice.data(), twice.size(), 0x50000, "__TEXT", kCpuX86, kSubX86));
    ExpectTextSymbols(last);
}

TEST(MachOSymbols, FindsTheSliceOfAUniversalFile) {
    const std::vector<uint8_t> x86 = BuildImage(false, kCpuX86, kSubX86, kSegments, kSymbols);
    const std::vector<uint8_t> ppc = BuildImage(true, kCpuPpc, kSubPpc, kSegments, kSymbols);
    size_t size = 0;
    // A thin image comes back whole although it is for x86 and PowerPC was asked for; checking the
    // CPU is left to the loader, which refuses a mismatch.
    EXPECT_EQ(FindMachOSlice(x86.data(), x86.size(), kCpuPpc, kSubPpc, &size), x86.data());  // thin: as it is
    EXPECT_EQ(size, x86.size());

    for (const bool bigEndian : {true, false}) {
        const std::vector<uint8_t> fat =
            BuildUniversal(bigEndian, {{kCpuPpc, kSubPpc, ppc}, {kCpuX86, kSubX86, x86}});
        const uint8_t* slice = FindMachOSlice(fat.data(), fat.size(), kCpuX86, kSubX86, &size);
        // The PowerPC image fills the page at 4096, so the x86 slice starts at 8192.
        ASSERT_EQ(slice, fat.data() + 8192);
        EXPECT_EQ(size, x86.size());
        // This overwrites size with the length of the PowerPC slice. Both images are built from
        // the same segments and symbols and are 334 bytes long, so size still fits the x86 slice
        // loaded below.
        EXPECT_EQ(FindMachOSlice(fat.data(), fat.size(), kCpuPpc, kSubPpc, &size), fat.data() + 4096);
        // The system lookup is compared only for big-endian headers, the usual order of universal
        // files.
        if (bigEndian) {
            EXPECT_EQ(Korvanta::Sys::FindFatArchSlice(fat.data(), fat.size(), kCpuX86, kSubX86, &size),
                      slice);
        }
        Table table;
        ASSERT_TRUE(LoadImageSymbolsAny(table, slice, size, 0x50000, "__TEXT", kCpuX86, kSubX86));
        ExpectTextSymbols(table);
        // No slice for this CPU: nothing to add.
        EXPECT_EQ(FindMachOSlice(fat.data(), fat.size(), kCpuX86, 8, &size), nullptr);
    }
    // A matching entry whose bytes lie beyond the file is passed over.
    std::vector<uint8_t> cut = BuildUniversal(true, {{kCpuX86, kSubX86, x86}});
    // The header still announces the full slice, but its last byte is gone.
    cut.resize(4096 + x86.size() - 1);
    EXPECT_EQ(FindMachOSlice(cut.data(), cut.size(), kCpuX86, kSubX86, &size), nullptr);
    // Eight bytes without a known magic number, then three bytes, too few to hold one.
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(FindMachOSlice(junk, sizeof(junk), kCpuX86, kSubX86, &size), nullptr);
    EXPECT_EQ(FindMachOSlice(junk, 3, kCpuX86, kSubX86, &size), nullptr);
}

// Runs both entry points over an exact-size heap copy, so that the address
// sanitizer sees any read past the end.
void Survive(const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> copy(bytes);
    size_t size = 0;
    const uint8_t* slice = FindMachOSlice(copy.data(), copy.size(), kCpuX86, kSubX86, &size);
    if (slice != nullptr) {
        ASSERT_GE(slice, copy.data());
        ASSERT_LE(slice + size, copy.data() + copy.size());
        Table table;
        LoadImageSymbolsAny(table, slice, size, 0x50000, "__TEXT", kCpuX86, kSubX86);
        // Every entry lies in the segment, whose end the closing entry marks.
        uint64_t end = 0;
        // Finds the segment's end first, since the check below needs it. Without a closing entry
        // end stays 0, and any entry present would then fail the upper bound; an empty table
        // passes.
        for (size_t i = 0; i < table.Count(); ++i) {
            if (table.Entries()[i].m_name == nullptr) {
                end = table.Entries()[i].m_address;
            }
        }
        for (size_t i = 0; i < table.Count(); ++i) {
            const SymbolEntry& e = table.Entries()[i];
            ASSERT_GE(e.m_address, 0x50000u);
            ASSERT_LE(e.m_address, end);
        }
    }
}

TEST(MachOSymbols, TruncatedAndHostileImagesAreNeverReadOutOfBounds) {
    const std::vector<uint8_t> image = BuildImage(false, kCpuX86, kSubX86, kSegments, kSymbols);
    const std::vector<uint8_t> swapped = BuildImage(true, kCpuX86, kSubX86, kSegments, kSymbols);
    const std::vector<uint8_t> fat = BuildUniversal(true, {{kCpuX86, kSubX86, image}});
    // Cuts the little-endian, big-endian and universal forms at each length, so headers, commands,
    // symbols, strings and the padding before the slice all get split somewhere.
    for (const auto* whole : {&image, &swapped, &fat}) {
        for (size_t length = 0; length < whole->size(); ++length) {
            Survive(std::vector<uint8_t>(whole->begin(), whole->begin() + long(length)));
        }
    }

    // Starts from a fresh copy each time, so a case contains one damaged field only. The value is
    // written in host order, which matches the little-endian image on a little-endian host.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes(image);
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    // The symbol table command follows the header and two segment commands, at 28 + 112 = 140.
    const size_t symtab = 28 + 2 * 56;
    const struct {
        size_t at;
        uint32_t value;
        bool loads;
    } cases[] = {
        {16, 0xFFFFFFFF, true},            // ncmds far beyond the commands
        {20, 0xFFFFFFF0, true},            // sizeofcmds beyond the file
        {28 + 4, 0, false},                // a command of size 0 ends the list
        {28 + 4, 0xFFFFFFF0, false},       // a command beyond the list
        {symtab + 12, 0x40000000, false},  // nsyms beyond the file
        {symtab + 8, 0xFFFFFFF8, false},   // symoff beyond the file
        {symtab + 16, 0xFFFFFFF0, false},  // stroff beyond the file
        {symtab + 20, 0xFFFFFFF0, false},  // strsize beyond the file
        {28 + 28, 0, false},               // vmsize 0
        {28 + 28, 0xFFFFFFFF, true},       // the whole address space
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = patched(c.at, c.value);
        Table table;
        EXPECT_EQ(LoadImageSymbols(table, bytes.data(), bytes.size(), 0x50000, "__TEXT", kCpuX86, kSubX86),
                  c.loads)
            << c.at;
        Survive(bytes);
    }

    // A name index beyond the string table, and a last name without its
    // terminator, are passed over.
    std::vector<uint8_t> names(image);
    // The symbols start right after that 24-byte command, at 164, and the name index is the first
    // field, so this damages _main.
    const size_t firstSymbol = symtab + 24;
    const uint32_t beyond = 0x7FFFFFFF;
    std::memcpy(names.data() + firstSymbol, &beyond, 4);
    names.back() = 'x';  // "_below" loses its terminator
    Table table;
    ASSERT_TRUE(LoadImageSymbols(table, names.data(), names.size(), 0x50000, "__TEXT", kCpuX86, kSubX86));
    // _helper, _stabfun, _bnsym and the closing entry. _below lies outside __TEXT in any case, so
    // only _main is missing from the usual five.
    EXPECT_EQ(table.Count(), 4u);
    // With _main gone, the first entry is _helper at 0x50100, and nothing covers this address.
    EXPECT_EQ(NameAt(table, 0x50010), "<none>");

    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds damage the thin image and even rounds the universal file. Most of the
        // universal file is padding before the slice, so the thin rounds hit commands and symbols
        // far more often.
        std::vector<uint8_t> bytes(round % 2 ? image : fat);
        for (int flips = 0; flips < 4; ++flips) {
            bytes[random() % bytes.size()] = uint8_t(random());
        }
        Survive(bytes);
    }
}

}  // namespace
}  // namespace System_StackCrawl
