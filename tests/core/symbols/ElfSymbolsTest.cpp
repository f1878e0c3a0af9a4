// ELF symbols: a 64-bit file built byte by byte here from the format's layout,
// truncated and hostile variants of it, and the running program's own images
// read from disk and from memory.
#include "core/symbols/ElfSymbols.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace System_StackCrawl {

// The function stays outside the anonymous namespace and is never inlined, so it has a real
// address and a symbol of its own. The last test expects its exact mangled name, so changing the
// name, the namespace or the parameter type means changing that string too.
__attribute__((noinline)) int ElfSymbolsTestFunction(int value) {
    return value * 5 + 2;
}

namespace {

// Frees the table when it goes out of scope, which also covers a test that returns early from a
// failed ASSERT.
struct Table : SymbolTable {
    ~Table() { Free(); }
};

class Bytes {
public:
    void U8(uint8_t v) { m_data.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Raw(const void* p, size_t n) {
        m_data.insert(m_data.end(), (const uint8_t*)p, (const uint8_t*)p + n);
    }
    // Pads with zero bytes up to the next multiple of a; a size of 575 with a = 8 becomes 576, and
    // a size that is already a multiple stays as it is.
    void Align(size_t a) { m_data.resize((m_data.size() + a - 1) / a * a); }
    size_t Size() const { return m_data.size(); }
    std::vector<uint8_t>& Data() { return m_data; }

private:
    // Writes the lowest byte first, as ELFDATA2LSB in the header promises, whatever the host's own
    // order: 0x1234 as two bytes gives 34 12.
    void Put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            m_data.push_back(uint8_t(v >> (8 * i)));
        }
    }
    std::vector<uint8_t> m_data;
};

struct Symbol {
    std::string name;  // "" makes st_name 0
    uint8_t type;
    uint8_t binding;
    uint16_t section;
    uint64_t value;
};

const std::vector<uint8_t> kBuildId = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23};

// Layout: header (64), one PT_NOTE program header (56), the build-id note,
// the symbols, the strings, then four section headers: null, .symtab,
// .strtab, .note.
std::vector<uint8_t> BuildElf(const std::vector<Symbol>& symbols, uint16_t machine = EM_X86_64) {
    // The leading zero byte makes index 0 the empty name, which nameless symbols and the null
    // symbol share.
    std::vector<uint8_t> strings(1, 0);
    std::vector<uint32_t> names;
    for (const Symbol& s : symbols) {
        // The index is taken before the name is appended, so it points at the name's first
        // character. With kSymbols, func_global gets 1 and func_local gets 13, after 11 characters
        // and a terminator.
        names.push_back(s.name.empty() ? 0 : uint32_t(strings.size()));
        strings.insert(strings.end(), s.name.begin(), s.name.end());
        if (!s.name.empty()) {
            strings.push_back(0);
        }
    }
    // A note is three 32-bit words, the 4-byte owner name and the id padded to a multiple of 4.
    // The 10-byte id takes 12 bytes, so noteSize is 28 and the symbols begin at 120 + 28 = 148.
    const uint64_t noteAt = 64 + 56, noteSize = 12 + 4 + ((kBuildId.size() + 3) & ~size_t(3));
    const uint64_t symbolsAt = noteAt + noteSize, symbolsSize = 24 * (symbols.size() + 1);
    const uint64_t stringsAt = symbolsAt + symbolsSize;
    // Must agree with the Align(8) before the section headers are written. For kSymbols the
    // strings end at 148 + 312 + 115 = 575, and the headers start at 576.
    const uint64_t sectionsAt = (stringsAt + strings.size() + 7) & ~uint64_t(7);

    Bytes b;
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', ELFCLASS64, ELFDATA2LSB, EV_CURRENT};
    b.Raw(ident, 16);
    b.U16(ET_DYN);
    b.U16(machine);
    b.U32(EV_CURRENT);
    b.U64(0x1000);  // entry
    b.U64(64);      // e_phoff
    b.U64(sectionsAt);
    b.U32(0);
    b.U16(64);  // e_ehsize
    b.U16(56);  // e_phentsize
    b.U16(1);
    b.U16(64);  // e_shentsize
    b.U16(4);
    // There is no section name table, and each section's name index is 0 as well, so a reader can
    // tell the sections apart only by type and link.
    b.U16(0);
    // PT_NOTE
    b.U32(PT_NOTE);
    b.U32(PF_R);
    b.U64(noteAt);
    b.U64(noteAt);
    b.U64(noteAt);
    b.U64(noteSize);
    b.U64(noteSize);
    b.U64(4);
    b.U32(4);
    // The size recorded is the unpadded 10; the Align(4) below adds the two padding bytes that
    // noteSize already counts.
    b.U32(uint32_t(kBuildId.size()));
    b.U32(NT_GNU_BUILD_ID);
    b.Raw("GNU", 4);
    b.Raw(kBuildId.data(), kBuildId.size());
    b.Align(4);
    // The symbol table starts with the null symbol.
    for (int i = 0; i < 24; ++i) {
        b.U8(0);
    }
    for (size_t i = 0; i < symbols.size(); ++i) {
        b.U32(names[i]);
        // Binding goes in the high four bits and type in the low four: STB_GLOBAL (1) with
        // STT_FUNC (2) gives 0x12.
        b.U8(uint8_t(symbols[i].binding << 4 | symbols[i].type));
        b.U8(0);
        b.U16(symbols[i].section);
        b.U64(symbols[i].value);
        // Every symbol claims 16 bytes, yet the first test expects addresses far past that to
        // resolve to the nearest symbol before them.
        b.U64(16);
    }
    b.Raw(strings.data(), strings.size());
    b.Align(8);
    // Appends one 64-byte section header. The fields must stay in this order, because the hostile
    // cases patch them by offset: type at 4, file offset at 24, size at 32, link at 40 and entry
    // size at 56.
    auto section = [&](uint32_t type, uint64_t at, uint64_t size, uint32_t link, uint64_t entry) {
        b.U32(0);
        b.U32(type);
        b.U64(0);
        b.U64(0);
        b.U64(at);
        b.U64(size);
        b.U32(link);
        b.U32(type == SHT_SYMTAB ? 1 : 0);
        b.U64(8);
        b.U64(entry);
    };
    section(SHT_NULL, 0, 0, 0, 0);
    // Link 2 is the index of the string table header written next, and 24 is the size of one
    // 64-bit symbol entry. Reordering the sections would break both this link and the offsets
    // computed in the hostile test.
    section(SHT_SYMTAB, symbolsAt, symbolsSize, 2, 24);
    section(SHT_STRTAB, stringsAt, strings.size(), 0, 0);
    section(SHT_NOTE, noteAt, noteSize, 0, 0);
    return b.Data();
}

// Five of these twelve are expected in the table: func_global, func_local, object_weak, resolver
// and last_name. Each of the others is there to be left out for one reason, such as its type, its
// section, its missing name or an address outside the segment.
const std::vector<Symbol> kSymbols = {
    {"func_global", STT_FUNC, STB_GLOBAL, 1, 0x1010},    {"func_local", STT_FUNC, STB_LOCAL, 1, 0x1100},
    {"object_weak", STT_OBJECT, STB_WEAK, 1, 0x1200},    {"no_type", STT_NOTYPE, STB_GLOBAL, 1, 0x1300},
    {"resolver", STT_GNU_IFUNC, STB_GLOBAL, 1, 0x1400},  {"undefined", STT_FUNC, STB_GLOBAL, SHN_UNDEF, 0},
    {"absolute", STT_FUNC, STB_GLOBAL, SHN_ABS, 0x1500}, {"thread_local", STT_TLS, STB_GLOBAL, 1, 0x1600},
    {"a_section", STT_SECTION, STB_LOCAL, 1, 0x1700},    {"", STT_FUNC, STB_GLOBAL, 1, 0x1800},
    {"elsewhere", STT_FUNC, STB_GLOBAL, 1, 0x3000},      {"last_name", STT_FUNC, STB_GLOBAL, 1, 0x1900},
};

constexpr uint64_t kBias = 0x7f0000000000;
// kEnd is the segment's last address, not one past it, and the closing entry is expected exactly
// there.
constexpr uint64_t kStart = kBias + 0x1000, kEnd = kBias + 0x1FFF;

// Keeps three outcomes apart: no entry covers the address, the entry is the nameless one that
// closes a segment, or a symbol was found. The null name has to be caught before it is turned into
// a std::string. rank is written only when an entry is found.
std::string NameAt(const SymbolTable& table, uint64_t address, uint32_t* rank = nullptr) {
    const SymbolEntry* entry = table.Find(address);
    if (entry != nullptr && rank != nullptr) {
        *rank = entry->m_rank;
    }
    return entry == nullptr ? "<none>" : entry->m_name == nullptr ? "<closing>" : entry->m_name;
}

TEST(ElfSymbols, ReadsTheFunctionAndObjectSymbolsOfASegment) {
    const std::vector<uint8_t> file = BuildElf(kSymbols);
    ElfSymbolSource source;
    ASSERT_TRUE(FindElfFileSymbols(file.data(), file.size(), EM_X86_64, &source));
    // Machine 0 accepts a file for any processor, while a specific machine must match the header.
    EXPECT_TRUE(FindElfFileSymbols(file.data(), file.size(), 0, &source));
    // source is used again below after this refused call, so the test also relies on a refusal
    // leaving the earlier result usable.
    EXPECT_FALSE(FindElfFileSymbols(file.data(), file.size(), EM_AARCH64, &source));

    Table table;
    // The symbols are added between BeginSegment and CommitSegment; the lookups below run on the
    // committed segment, closing entry included.
    table.BeginSegment();
    EXPECT_EQ(AddElfSymbols(table, source, kBias, kStart, kEnd), 5u);
    ASSERT_TRUE(table.CommitSegment(kStart, kEnd));
    uint32_t rank = 0;
    EXPECT_EQ(NameAt(table, kBias + 0x100F), "<none>");
    EXPECT_EQ(NameAt(table, kBias + 0x1010, &rank), "func_global");
    EXPECT_EQ(rank, kRankGlobal);
    EXPECT_EQ(NameAt(table, kBias + 0x1100, &rank), "func_local");
    EXPECT_EQ(rank, kRankLocal);
    EXPECT_EQ(NameAt(table, kBias + 0x1350, &rank), "object_weak");  // no-type symbols are not taken
    EXPECT_EQ(rank, kRankWeak);
    EXPECT_EQ(NameAt(table, kBias + 0x1400), "resolver");
    EXPECT_EQ(NameAt(table, kBias + 0x1850), "resolver");  // nor absolute, TLS, section or nameless ones
    EXPECT_EQ(NameAt(table, kBias + 0x1900), "last_name");
    EXPECT_EQ(NameAt(table, kEnd), "<closing>");

    uint8_t id[Korvanta::Platform::kMaxBuildIdSize];
    size_t idSize = 0;
    ASSERT_TRUE(FindElfFileBuildId(file.data(), file.size(), id, &idSize));
    EXPECT_EQ(std::vector<uint8_t>(id, id + idSize), kBuildId);
}

// Parses an exact-size heap copy, so that the address sanitizer sees any
// read past its end.
void Survive(const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> copy(bytes);
    ElfSymbolSource source;
    // Machine 0 keeps a damaged machine field from ending the parse before the rest of the file is
    // examined.
    if (FindElfFileSymbols(copy.data(), copy.size(), 0, &source)) {
        // Both ranges are asserted to lie inside the copy before AddElfSymbols walks them.
        ASSERT_GE(source.m_symbols, copy.data());
        ASSERT_LE(source.m_symbols + source.m_symbolsSize, copy.data() + copy.size());
        ASSERT_GE(reinterpret_cast<const uint8_t*>(source.m_strings), copy.data());
        ASSERT_LE(reinterpret_cast<const uint8_t*>(source.m_strings) + source.m_stringsSize,
                  copy.data() + copy.size());
        Table table;
        table.BeginSegment();
        // With no bias and nearly the whole address space as the segment, hardly any symbol is
        // dropped for its address, so the names get read as well.
        AddElfSymbols(table, source, 0, 0, UINT64_MAX - 1);
    }
    uint8_t id[Korvanta::Platform::kMaxBuildIdSize];
    size_t idSize = 0;
    FindElfFileBuildId(copy.data(), copy.size(), id, &idSize);
}

TEST(ElfSymbols, TruncatedAndHostileFilesAreNeverReadOutOfBounds) {
    const std::vector<uint8_t> file = BuildElf(kSymbols);
    // Tries each proper prefix, from the empty file to one that lacks only the last byte.
    for (size_t length = 0; length < file.size(); ++length) {
        Survive(std::vector<uint8_t>(file.begin(), file.begin() + long(length)));
    }
    uint64_t sectionsAt;
    // Byte 40 holds e_shoff. The value is copied in host order, so this test takes the host to be
    // little-endian like the file.
    std::memcpy(&sectionsAt, file.data() + 40, 8);
    const uint64_t symtab = sectionsAt + 64, strtab = sectionsAt + 128;
    const struct {
        uint64_t at;
        int width;
        uint64_t value;
        bool symbols;  // still found
        bool buildId;  // still found
    } cases[] = {
        {40, 8, UINT64_MAX - 8, false, true},       // e_shoff beyond the file
        {40, 8, 0, false, true},                    // no section headers
        {58, 2, 32, false, true},                   // e_shentsize of another class
        {60, 2, 0xFFFF, false, true},               // e_shnum beyond the file
        {60, 2, 0, false, true},                    // extended numbering with a count of 0 in section 0
        {symtab + 24, 8, UINT64_MAX, false, true},  // .symtab offset beyond the file
        {symtab + 32, 8, UINT64_MAX, false, true},  // .symtab size beyond the file
        {symtab + 40, 4, 9, false, true},           // sh_link beyond the sections
        {symtab + 40, 4, 0, false, true},           // sh_link to the null section
        {symtab + 40, 4, 3, false, true},           // sh_link to a note, not a string table
        {symtab + 56, 8, 16, false, true},          // sh_entsize of another layout
        {strtab + 32, 8, UINT64_MAX, false, true},  // .strtab size beyond the file
        {32, 8, UINT64_MAX - 8, true, false},       // e_phoff beyond the file
        {64 + 32, 8, UINT64_MAX - 4, true, false},  // the note's size beyond the file
        {64 + 8, 8, UINT64_MAX - 4, true, false},   // the note's offset beyond the file
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(file);
        std::memcpy(bytes.data() + c.at, &c.value, size_t(c.width));
        ElfSymbolSource source;
        uint8_t id[Korvanta::Platform::kMaxBuildIdSize];
        size_t idSize = 0;
        // The two searches are checked separately because they use different headers. Damage to
        // the sections must leave the build id readable through PT_NOTE, and damage to the program
        // header must leave the symbols readable. The SHT_NOTE section is not expected to stand in
        // for a broken PT_NOTE.
        EXPECT_EQ(FindElfFileSymbols(bytes.data(), bytes.size(), 0, &source), c.symbols) << c.at;
        EXPECT_EQ(FindElfFileBuildId(bytes.data(), bytes.size(), id, &idSize), c.buildId) << c.at;
        Survive(bytes);
    }

    // A name index beyond the strings, and a last name that runs off their
    // end, are passed over.
    std::vector<uint8_t> names(file);
    uint64_t stringsAt, stringsSize;
    std::memcpy(&stringsAt, file.data() + strtab + 24, 8);
    std::memcpy(&stringsSize, file.data() + strtab + 32, 8);
    // The last string byte is the terminator of last_name, so that name now runs to the end of the
    // table without one.
    names[stringsAt + stringsSize - 1] = 'x';
    // Skips the header, the program header, the note and the null symbol, which gives 172, the
    // name index of func_global.
    const uint64_t firstSymbol = 64 + 56 + 28 + 24;
    const uint32_t beyond = 0x7FFFFFFF;
    std::memcpy(names.data() + firstSymbol, &beyond, 4);
    ElfSymbolSource source;
    ASSERT_TRUE(FindElfFileSymbols(names.data(), names.size(), 0, &source));
    Table table;
    table.BeginSegment();
    // Of the usual five, func_global and last_name are lost; func_local, object_weak and resolver
    // remain.
    EXPECT_EQ(AddElfSymbols(table, source, kBias, kStart, kEnd), 3u);

    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(file);
        for (int flips = 0; flips < 3; ++flips) {
            bytes[random() % bytes.size()] = uint8_t(random());
        }
        Survive(bytes);
    }
}

std::string ProgramPath() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

bool HasNameContaining(const SymbolTable& table, const char* part) {
    for (size_t i = 0; i < table.Count(); ++i) {
        const char* name = table.Entries()[i].m_name;
        // Closing entries have a null name and must be skipped before strstr.
        if (name != nullptr && std::strstr(name, part) != nullptr) {
            return true;
        }
    }
    return false;
}

TEST(ElfSymbols, ReadsTheRunningProgramFromDiskAndLibrariesFromMemory) {
    Korvanta::Platform::LoadedImage image;
    size_t segment = 0;
    const auto code = reinterpret_cast<uint64_t>(&ElfSymbolsTestFunction);
    ASSERT_TRUE(Korvanta::Platform::FindLoadedImage(code, &image, &segment));

    Korvanta::Platform::MappedImageFile file;
    ASSERT_TRUE(Korvanta::Platform::MapImageFile(ProgramPath().c_str(), &file));
    uint8_t id[Korvanta::Platform::kMaxBuildIdSize];
    size_t idSize = 0;
    ASSERT_TRUE(FindElfFileBuildId(file.m_data, file.m_size, id, &idSize));
    // Equal ids show that the file on disk is the image that is running. The program has to be
    // linked with a build id for this test to pass.
    EXPECT_EQ(idSize, image.m_buildIdSize);
    EXPECT_EQ(std::memcmp(id, image.m_buildId, idSize), 0);
    Korvanta::Platform::UnmapImageFile(&file);

    Table table;
    // Only the difference is compared, since earlier loads in the same process may already have
    // raised the count.
    const size_t reads = CountSymbolFileReads();
    ASSERT_TRUE(LoadFileSymbols(table, image, segment));
    EXPECT_EQ(CountSymbolFileReads(), reads + 1);
    const SymbolEntry* entry = table.Find(code);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_address, code);
    EXPECT_STREQ(entry->m_name, "_ZN17System_StackCrawl22ElfSymbolsTestFunctionEi");
    // This reference points into image, which the C library lookup below overwrites, so text
    // describes the program only until then.
    const auto& text = image.m_segments[segment];
    EXPECT_TRUE(table.HasClosingEntry(text.m_start + text.m_size - 1));

    // The same image read from memory has only its dynamic symbols, which
    // the test program exports too.
    Table dynamic;
    dynamic.BeginSegment();
    EXPECT_TRUE(AddMemorySymbols(dynamic, image, text.m_start, text.m_start + text.m_size - 1));

    // The C library on disk carries no .symtab; its .dynsym comes from memory.
    const auto library = reinterpret_cast<uint64_t>(&getpid);
    ASSERT_TRUE(Korvanta::Platform::FindLoadedImage(library, &image, &segment));
    Table libc;
    ASSERT_TRUE(LoadFileSymbols(libc, image, segment));
    entry = libc.Find(library);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->m_name, nullptr);
    // A substring is enough because several names can share the address, such as __getpid.
    EXPECT_NE(std::strstr(entry->m_name, "getpid"), nullptr) << entry->m_name;
    EXPECT_EQ(entry->m_address, library);

    // The vDSO has no file at all.
    const uint64_t vdso = getauxval(AT_SYSINFO_EHDR);
    // getauxval gives 0 when the kernel supplies no vDSO, and the check is then skipped.
    if (vdso != 0) {
        ASSERT_TRUE(Korvanta::Platform::FindLoadedImage(vdso, &image, &segment));
        Table kernel;
        // The address is that of the ELF header, which need not share a segment with the code, so
        // all segments are loaded. Single results are ignored because a segment may have no
        // symbols.
        for (size_t i = 0; i < image.m_segmentCount; ++i) {
            LoadFileSymbols(kernel, image, i);
        }
        // The prefix differs between processors, for example __vdso_ on x86-64 and __kernel_ on
        // arm64.
        EXPECT_TRUE(HasNameContaining(kernel, "gettimeofday"));
    }
}

}  // namespace
}  // namespace System_StackCrawl
