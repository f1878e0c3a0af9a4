// ELF64 section headers, symbol records and dynamic entries read with memcpy
// at checked offsets; in-memory tables are copied into pages first.
#include "core/symbols/ElfSymbols.h"

#include <elf.h>

#include <atomic>
#include <cstring>

#include "platform/PageMemory.h"
#include "platform/SafeMemoryRead.h"

namespace System_StackCrawl {
namespace {

using Korvanta::Platform::LoadedImage;

constexpr size_t kMinimumFileSize = 4096;
constexpr uint64_t kMaxDynamicEntries = 1024;
constexpr uint64_t kMaxMemorySymbols = uint64_t(1) << 22;
constexpr uint64_t kMaxMemoryStrings = uint64_t(1) << 28;

std::atomic<size_t> g_fileReads{0};

// The sum at + length is never formed, so a huge offset from a damaged file cannot wrap round and
// pass. With size 100, offset 96 and length 4 fit, length 5 does not, and offset 101 fails even
// for length 0.
bool Fits(size_t size, uint64_t at, uint64_t length) {
    return at <= size && length <= size - at;
}

template <typename T>
bool ReadAt(const uint8_t* data, size_t size, uint64_t at, T* out) {
    if (!Fits(size, at, sizeof(T))) {
        return false;
    }
    // Copied instead of read through a cast pointer, since a file offset need not be aligned for
    // T.
    std::memcpy(out, data + at, sizeof(T));
    return true;
}

// Gate for both file parsers. Multi-byte fields are used later without swapping, so a big-endian
// or 32-bit file has to be refused here.
bool ReadHeader(const uint8_t* file, size_t size, Elf64_Ehdr* header) {
    return file != nullptr && ReadAt(file, size, 0, header) &&
           std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
           header->e_ident[EI_DATA] == ELFDATA2LSB;
}

bool ReadSection(const uint8_t* file, size_t size, const Elf64_Ehdr& header, uint64_t index,
                 Elf64_Shdr* section) {
    // For index 0 the offset is e_shoff itself, so section 0 can be read before the section count
    // is known. Higher indexes are used only after the whole table has been checked against the
    // file size.
    return ReadAt(file, size, header.e_shoff + index * sizeof(Elf64_Shdr), section);
}

uint32_t RankOf(unsigned char binding) {
    switch (binding) {
        case STB_LOCAL:
            return kRankLocal;
        case STB_WEAK:
            return kRankWeak;
        // Every binding other than local and weak ranks as global, STB_GNU_UNIQUE included.
        default:
            return kRankGlobal;
    }
}

// Copies [address, address + length) of the own memory into fresh pages.
uint8_t* CopyMemory(uint64_t address, size_t length) {
    auto* copy = static_cast<uint8_t*>(Korvanta::Platform::AllocatePages(length));
    // A range that cannot be read in full gives null, not a partial copy. On success the caller
    // owns the pages and frees them with the same length.
    if (copy != nullptr && !Korvanta::Platform::SafeReadMemory(address, copy, length)) {
        Korvanta::Platform::FreePages(copy, length);
        return nullptr;
    }
    return copy;
}

// Half-open: high is one past the last byte of the highest segment.
struct Span {
    uint64_t low;
    uint64_t high;
};

Span ImageSpan(const LoadedImage& image) {
    // Starts inverted so that the first segment sets both ends. With no segments it stays
    // inverted, and RunTimeAddress then adds the bias to every value.
    Span span{UINT64_MAX, 0};
    for (uint32_t i = 0; i < image.m_segmentCount; ++i) {
        const auto& segment = image.m_segments[i];
        span.low = segment.m_start < span.low ? segment.m_start : span.low;
        const uint64_t end = segment.m_start + segment.m_size;
        span.high = end > span.high ? end : span.high;
    }
    return span;
}

// Values in the dynamic section are link-time addresses unless the loader has
// relocated them in place; a value inside the image's span is taken as relocated.
uint64_t RunTimeAddress(const LoadedImage& image, const Span& span, uint64_t value) {
    // With bias 0x7f0000000000 and a span starting there, the value 0x3c8 lies below the span and
    // becomes 0x7f00000003c8, while a value already equal to 0x7f00000003c8 is left alone. Adding
    // the bias to it twice would point outside the image.
    return value >= span.low && value < span.high ? value : value + image.m_bias;
}

bool ReadWord(uint64_t address, uint32_t* value) {
    return Korvanta::Platform::SafeReadMemory(address, value, 4);
}

// The number of dynamic symbols from the GNU hash table: one past the highest
// symbol index that any bucket's chain reaches.
bool CountFromGnuHash(uint64_t table, uint64_t* count) {
    uint32_t header[4];  // buckets, first hashed symbol, bloom words, bloom shift
    if (!Korvanta::Platform::SafeReadMemory(table, header, sizeof(header)) || header[0] == 0) {
        return false;
    }
    // The buckets follow the 16-byte header and the bloom words, which are 8 bytes each in ELF64:
    // two bloom words put the buckets at table + 32.
    const uint64_t buckets = table + sizeof(header) + uint64_t(header[2]) * sizeof(uint64_t);
    uint32_t highest = 0;
    uint32_t chunk[256];
    for (uint64_t i = 0; i < header[0]; i += 256) {
        // Buckets are read in blocks that fit the stack buffer; 600 buckets take reads of 256, 256
        // and 88.
        const uint64_t n = header[0] - i < 256 ? header[0] - i : 256;
        if (!Korvanta::Platform::SafeReadMemory(buckets + i * 4, chunk, n * 4)) {
            return false;
        }
        for (uint64_t j = 0; j < n; ++j) {
            highest = chunk[j] > highest ? chunk[j] : highest;
        }
    }
    // An empty bucket holds 0, so a highest value below the first hashed index means that nothing
    // is hashed. The table then consists of just the unhashed symbols that come before that index.
    if (highest < header[1]) {
        *count = header[1];
        return true;
    }
    const uint64_t chains = buckets + uint64_t(header[0]) * 4;
    // Symbols are sorted by bucket, so the chain that starts at the highest index is the last one,
    // and its end is the last symbol. The chain array begins at the first hashed symbol, hence the
    // subtraction, and a set low bit marks a chain's end. With first hashed symbol 5 and highest
    // start 9, words 4, 5 and 6 are read; if word 6 has the bit, the count is 12.
    for (uint64_t index = highest; index < kMaxMemorySymbols; ++index) {
        uint32_t hash;
        if (!ReadWord(chains + (index - header[1]) * 4, &hash)) {
            return false;
        }
        if (hash & 1) {
            *count = index + 1;
            return true;
        }
    }
    // No end mark was met below the symbol limit, so the table is taken as unusable.
    return false;
}

}  // namespace

bool FindElfFileSymbols(const uint8_t* file, size_t size, uint16_t machine, ElfSymbolSource* source) {
    Elf64_Ehdr header;
    if (!ReadHeader(file, size, &header) || (machine != 0 && header.e_machine != machine) ||
        header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return false;
    }
    uint64_t sections = header.e_shnum;
    if (sections == 0) {  // extended numbering: the count is in section 0
        Elf64_Shdr first;
        if (!ReadSection(file, size, header, 0, &first)) {
            return false;
        }
        sections = first.sh_size;
    }
    // The zero-length Fits proves that e_shoff is not past the end, which keeps the subtraction
    // from wrapping. Dividing the remaining bytes avoids a product that a huge count could
    // overflow.
    if (!Fits(size, header.e_shoff, 0) || sections > (size - header.e_shoff) / sizeof(Elf64_Shdr)) {
        return false;
    }
    for (uint64_t i = 0; i < sections; ++i) {
        Elf64_Shdr symbols, strings;
        if (!ReadSection(file, size, header, i, &symbols)) {
            return false;
        }
        // The first SHT_SYMTAB section decides: if it or its string table is malformed, the search
        // fails instead of trying later sections.
        if (symbols.sh_type != SHT_SYMTAB) {
            continue;
        }
        if (symbols.sh_entsize != sizeof(Elf64_Sym) || !Fits(size, symbols.sh_offset, symbols.sh_size) ||
            symbols.sh_link == 0 || symbols.sh_link >= sections ||
            !ReadSection(file, size, header, symbols.sh_link, &strings) || strings.sh_type != SHT_STRTAB ||
            !Fits(size, strings.sh_offset, strings.sh_size)) {
            return false;
        }
        // The source points into the file buffer and owns nothing, so it is valid only while the
        // file stays mapped.
        source->m_symbols = file + symbols.sh_offset;
        source->m_symbolsSize = symbols.sh_size;
        source->m_strings = reinterpret_cast<const char*>(file + strings.sh_offset);
        source->m_stringsSize = strings.sh_size;
        return true;
    }
    return false;
}

bool FindElfFileBuildId(const uint8_t* file, size_t size, uint8_t* out, size_t* outSize) {
    Elf64_Ehdr header;
    if (!ReadHeader(file, size, &header) || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return false;
    }
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program;
        if (!ReadAt(file, size, header.e_phoff + i * sizeof(Elf64_Phdr), &program)) {
            return false;
        }
        // A note segment that lies outside the file or holds no build-id is passed over, whereas
        // an unreadable program header ends the search.
        if (program.p_type == PT_NOTE && Fits(size, program.p_offset, program.p_filesz) &&
            Korvanta::Platform::FindGnuBuildId(file + program.p_offset, program.p_filesz, program.p_align,
                                               out, outSize)) {
            return true;
        }
    }
    return false;
}

size_t AddElfSymbols(SymbolTable& table, const ElfSymbolSource& source, uint64_t bias, uint64_t segmentStart,
                     uint64_t end) {
    size_t added = 0;
    // The division drops a partial record at the end of the table.
    const size_t count = source.m_symbolsSize / sizeof(Elf64_Sym);
    for (size_t i = 0; i < count; ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, source.m_symbols + i * sizeof(Elf64_Sym), sizeof(symbol));
        const unsigned char type = ELF64_ST_TYPE(symbol.st_info);
        // Undefined symbols have no address in this image, and absolute values do not move with
        // the bias. The bound on st_name also keeps the room computed below above zero.
        if ((type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) ||
            symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS || symbol.st_name == 0 ||
            symbol.st_name >= source.m_stringsSize) {
            continue;
        }
        const uint64_t address = bias + symbol.st_value;  // modular: a bias may stand for a negative shift
        if (address < segmentStart || address > end) {
            continue;
        }
        const char* name = source.m_strings + symbol.st_name;
        const size_t room = source.m_stringsSize - symbol.st_name;
        const size_t length = strnlen(name, room);
        if (length == 0 || length == room) {
            continue;  // empty, or runs off the end of the string table
        }
        if (table.AddSymbol(address, name, length, RankOf(ELF64_ST_BIND(symbol.st_info)))) {
            ++added;
        }
    }
    return added;
}

bool AddMemorySymbols(SymbolTable& table, const LoadedImage& image, uint64_t segmentStart, uint64_t end) {
    if (image.m_dynamic == 0) {
        return false;
    }
    uint64_t symbols = 0, strings = 0, stringsSize = 0, entrySize = sizeof(Elf64_Sym), hash = 0, gnuHash = 0;
    // The limit stops the walk when no DT_NULL turns up; the values gathered until then are still
    // used.
    for (uint64_t i = 0; i < kMaxDynamicEntries; ++i) {
        Elf64_Dyn entry;
        if (!Korvanta::Platform::SafeReadMemory(image.m_dynamic + i * sizeof(entry), &entry, sizeof(entry))) {
            return false;
        }
        if (entry.d_tag == DT_NULL) {
            break;
        }
        switch (entry.d_tag) {
            case DT_SYMTAB:
                symbols = entry.d_un.d_ptr;
                break;
            case DT_STRTAB:
                strings = entry.d_un.d_ptr;
                break;
            case DT_STRSZ:
                stringsSize = entry.d_un.d_val;
                break;
            case DT_SYMENT:
                entrySize = entry.d_un.d_val;
                break;
            case DT_HASH:
                hash = entry.d_un.d_ptr;
                break;
            case DT_GNU_HASH:
                gnuHash = entry.d_un.d_ptr;
                break;
            default:
                break;
        }
    }
    // An image without DT_SYMENT passes the entry size test, because entrySize starts at the
    // standard size.
    if (symbols == 0 || strings == 0 || stringsSize == 0 || stringsSize > kMaxMemoryStrings ||
        entrySize != sizeof(Elf64_Sym)) {
        return false;
    }
    const Span span = ImageSpan(image);
    symbols = RunTimeAddress(image, span, symbols);
    strings = RunTimeAddress(image, span, strings);
    uint64_t count = 0;
    // DT_HASH is preferred because its second word, the chain count, equals the number of symbols.
    // The GNU table stores no such total and has to be walked.
    if (hash != 0) {
        uint32_t chainCount;
        if (!ReadWord(RunTimeAddress(image, span, hash) + 4, &chainCount)) {
            return false;
        }
        count = chainCount;
    } else if (gnuHash == 0 || !CountFromGnuHash(RunTimeAddress(image, span, gnuHash), &count)) {
        return false;
    }
    // With 24-byte records this limit keeps the symbol copy to 96 MiB at most; the string limit
    // keeps the other copy to 256 MiB.
    if (count == 0 || count > kMaxMemorySymbols) {
        return false;
    }
    const size_t symbolsSize = size_t(count) * sizeof(Elf64_Sym);
    // AddElfSymbols dereferences its source directly, so it is given private copies. A table that
    // cannot be read then shows up as a null copy before parsing starts.
    uint8_t* symbolCopy = CopyMemory(symbols, symbolsSize);
    uint8_t* stringCopy = CopyMemory(strings, size_t(stringsSize));
    const bool ok = symbolCopy != nullptr && stringCopy != nullptr;
    if (ok) {
        const ElfSymbolSource source{symbolCopy, symbolsSize, reinterpret_cast<const char*>(stringCopy),
                                     size_t(stringsSize)};
        AddElfSymbols(table, source, image.m_bias, segmentStart, end);
    }
    Korvanta::Platform::FreePages(symbolCopy, symbolsSize);
    Korvanta::Platform::FreePages(stringCopy, size_t(stringsSize));
    // True means that both tables were read, even if no symbol fell within the segment.
    return ok;
}

bool LoadFileSymbols(SymbolTable& table, const LoadedImage& image, size_t segmentIndex) {
    if (segmentIndex >= image.m_segmentCount || image.m_segments[segmentIndex].m_size == 0) {
        return false;
    }
    const uint64_t start = image.m_segments[segmentIndex].m_start;
    // The end is inclusive, so a segment that reaches the top of the address space does not wrap
    // to 0. Start 0x1000 with size 0x2000 gives 0x2FFF.
    const uint64_t end = start + (image.m_segments[segmentIndex].m_size - 1);
    if (end < start) {
        return false;
    }
    // Both loaders add to the segment begun last, so this comes before either. The early returns
    // above leave no segment open.
    table.BeginSegment();
    bool loaded = false;
    Korvanta::Platform::MappedImageFile file;
    if (image.m_path[0] == '/' && Korvanta::Platform::MapImageFile(image.m_path, &file)) {
        g_fileReads.fetch_add(1, std::memory_order_relaxed);
        // A file replaced since it was loaded would name the wrong code.
        uint8_t buildId[Korvanta::Platform::kMaxBuildIdSize];
        size_t buildIdSize = 0;
        // An image with no build-id in memory cannot be compared, so its file is accepted as it
        // is.
        const bool sameBuild =
            image.m_buildIdSize == 0 ||
            (FindElfFileBuildId(file.m_data, file.m_size, buildId, &buildIdSize) &&
             buildIdSize == image.m_buildIdSize && std::memcmp(buildId, image.m_buildId, buildIdSize) == 0);
        ElfSymbolSource source;
        if (file.m_size >= kMinimumFileSize && sameBuild &&
            FindElfFileSymbols(file.m_data, file.m_size, image.m_machine, &source)) {
            AddElfSymbols(table, source, image.m_bias, start, end);
            // Set even if no symbol was added: a usable .symtab rules out the fallback to the
            // dynamic symbols.
            loaded = true;
        }
        Korvanta::Platform::UnmapImageFile(&file);
    }
    if (!loaded) {
        loaded = AddMemorySymbols(table, image, start, end);
    }
    table.CommitSegment(start, end);
    return loaded;
}

size_t CountSymbolFileReads() {
    // Relaxed order is enough, as no other data is published through this counter.
    return g_fileReads.load(std::memory_order_relaxed);
}

}  // namespace System_StackCrawl
