// The universal header, the Mach header's load commands and the segment
// commands' sections, walked with every count and size checked against the
// command and the file before it is used.
#include "versioning/machheader/MachOSection.h"

#include <cstring>
#include <memory>

namespace {

// Locates a section through nested steps that share one stream. FindMachOSection picks a slice,
// then uses the slice's magic to choose a header parser and decide whether words need swapping.
// That parser steps through the load commands by absolute position and hands each segment command
// to a segment parser, which reads on from where the stream stands. A false return ends the whole
// search, while true with found still unset sends the header parser to the next command. The
// caller's offset and size are written only when the section is found.
constexpr uint32_t kUniversalMagic = 0xcafebabe;
constexpr uint32_t kCpuTypeX86 = 7;
constexpr uint32_t kSegmentCommand = 0x1;
constexpr uint32_t kSegmentCommand64 = 0x19;
constexpr uint32_t kRequiredCommandBit = 0x80000000;
constexpr uint32_t kLoadCommandHeaderSize = 8;
constexpr size_t kNameSize = 16;

// Positions above INT64_MAX are refused before the cast, since off_t is signed and could not hold
// them. A short read counts as failure, so a true result means the whole buffer is filled.
bool ReadAt(FILE* file, uint64_t position, void* buffer, size_t length) {
    if (position > uint64_t(INT64_MAX) || fseeko(file, off_t(position), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(buffer, 1, length, file) == length;
}

bool SeekTo(FILE* file, uint64_t position) {
    return position <= uint64_t(INT64_MAX) && fseeko(file, off_t(position), SEEK_SET) == 0;
}

// Reads from wherever the stream stands, so a ReadAt or SeekTo must have placed it first.
bool ReadNext(FILE* file, void* buffer, size_t length) {
    return std::fread(buffer, 1, length, file) == length;
}

// The memcpy loads the word in the host's byte order without needing alignment; swap is set when
// the slice was written in the opposite order.
uint32_t Word(const uint8_t* bytes, size_t at, bool swap) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + at, 4);
    return swap ? MachOSwap32(value) : value;
}

uint32_t BigEndianWord(const uint8_t* bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// Stored names fill 16 bytes and have no terminating NUL when all 16 are used, so the comparison
// has to stop there.
bool SameName(const uint8_t* stored, const char* wanted) {
    return std::strncmp(reinterpret_cast<const char*>(stored), wanted, kNameSize) == 0;
}

// Leaves the stream at the end of the file, so the next read must seek. A failure gives 0, which
// makes the header parser's bounds check reject the first command.
uint64_t FileSize(FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t size = ftello(file);
    return size < 0 ? 0 : uint64_t(size);
}

void Say(const char* line) {
    std::fputs(line, stderr);
}

}  // namespace

uint32_t MachOSwap32(uint32_t value) {
    return __builtin_bswap32(value);
}

uint64_t MachOSwap64(uint64_t value) {
    return __builtin_bswap64(value);
}

template <typename Layout>
bool SegmentParserTemplate<Layout>::Parse(FILE* file, const char* segment, const char* section,
                                          uint64_t* offset, uint32_t* size, bool* found, uint32_t,
                                          uint32_t cmdSize, bool swap) {
    uint8_t command[Layout::kCommandSize];
    // The first eight bytes of the buffer stay unfilled and are not read. They are kept so that
    // the layout's offsets can count from the start of the command.
    if (!ReadNext(file, command + kLoadCommandHeaderSize, Layout::kCommandSize - kLoadCommandHeaderSize)) {
        Say("Unable to read segment header\n");
        return false;
    }
    // Another segment's command is no error: true with found untouched lets the header parser go
    // on.
    if (!SameName(command + 8, segment)) {
        return true;
    }
    const uint32_t count = Word(command, Layout::kSectionCountAt, swap);
    // The sections lie inside the command that lists them.
    const uint64_t room = cmdSize > Layout::kCommandSize ? cmdSize - Layout::kCommandSize : 0;
    // The product is taken in 64 bits so that a huge count cannot wrap past the check. With the
    // 64-bit layout, two sections need 160 bytes, so a cmdSize of 232 leaves just enough room
    // after the 72-byte command.
    if (uint64_t(count) * Layout::kSectionSize > room) {
        Say("Unable to read section header\n");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[Layout::kSectionSize];
        if (!ReadNext(file, entry, sizeof entry)) {
            Say("Unable to read section header\n");
            return false;
        }
        // Each section entry repeats its segment's name 16 bytes in, and both names must match.
        if (SameName(entry, section) && SameName(entry + 16, segment)) {
            *offset = Word(entry, Layout::kSectionOffsetAt, swap);
            if constexpr (Layout::kWideSize) {
                uint64_t wide = 0;
                std::memcpy(&wide, entry + Layout::kSectionSizeAt, 8);
                *size = uint32_t(swap ? MachOSwap64(wide) : wide);
            } else {
                *size = Word(entry, Layout::kSectionSizeAt, swap);
            }
            *found = true;
            break;
        }
    }
    return true;
}

template <typename Layout>
bool HeaderParserTemplate<Layout>::Parse(FILE* file, const char* segment, const char* section,
                                         uint64_t* offset, uint32_t* size, bool swap, uint64_t sliceOffset) {
    bool found = false;
    uint8_t header[Layout::kHeaderSize];
    if (!ReadAt(file, sliceOffset, header, sizeof header)) {
        Say("Unable to read Mach header\n");
        return false;
    }
    const uint64_t fileSize = FileSize(file);
    const uint32_t commands = Word(header, 16, swap);
    // The load commands start right behind the header, which is 28 or 32 bytes long; the command
    // count sits at byte 16 in both widths.
    uint64_t position = sliceOffset + Layout::kHeaderSize;
    for (uint32_t i = 0; i < commands; ++i) {
        uint8_t head[kLoadCommandHeaderSize];
        if (!ReadAt(file, position, head, sizeof head)) {
            Say("Unable to read command header\n");
            return false;
        }
        // The top bit is a flag beside the command number, so it is cleared before the comparison:
        // 0x80000019 is handled as 0x19.
        const uint32_t cmd = Word(head, 0, swap) & ~kRequiredCommandBit;
        const uint32_t cmdSize = Word(head, 4, swap);
        // A command smaller than its own header, or one that runs past the
        // end of the file, ends the walk: nothing after it can be trusted.
        if (cmdSize < kLoadCommandHeaderSize || position + cmdSize > fileSize) {
            Say("Unable to read command header\n");
            return false;
        }
        std::unique_ptr<SegmentParser> parser;
        if (cmd == kSegmentCommand) {
            parser = std::make_unique<SegmentParserTemplate<Segment32Layout>>();
        } else if (cmd == kSegmentCommand64) {
            parser = std::make_unique<SegmentParserTemplate<Segment64Layout>>();
        }
        if (parser != nullptr) {
            // The segment parser reads its full fixed part without checking cmdSize against it, so
            // a command shorter than 56 or 72 bytes must be stopped here.
            const uint32_t needed =
                cmd == kSegmentCommand ? Segment32Layout::kCommandSize : Segment64Layout::kCommandSize;
            if (cmdSize < needed || !SeekTo(file, position + kLoadCommandHeaderSize)) {
                Say("Unable to read segment header\n");
                return false;
            }
            if (!parser->Parse(file, segment, section, offset, size, &found, cmd, cmdSize, swap)) {
                return false;
            }
            if (found) {
                return true;
            }
        }
        // The step is counted from the command's own start, so it does not matter how far the
        // segment parser read.
        position += cmdSize;
    }
    std::fprintf(stderr, "Couldn't find requested segment/section %s/%s\n", segment, section);
    return false;
}

// The template bodies live in this source file, so these instantiations are what other files can
// link against.
template class HeaderParserTemplate<MachHeader32Layout>;
template class HeaderParserTemplate<MachHeader64Layout>;
template class SegmentParserTemplate<Segment32Layout>;
template class SegmentParserTemplate<Segment64Layout>;

bool FindMachOSection(FILE* file, const char* segment, const char* section, uint64_t* offset,
                      uint32_t* size) {
    uint8_t magic[4];
    if (file == nullptr || !ReadAt(file, 0, magic, sizeof magic)) {
        Say("Unable to read Mach magic value\n");
        return false;
    }
    uint64_t sliceOffset = 0;
    // The universal header and its entries are big-endian on every host, hence BigEndianWord here
    // in place of Word.
    if (BigEndianWord(magic, 0) == kUniversalMagic) {
        uint8_t universal[8];
        if (!ReadAt(file, 0, universal, sizeof universal)) {
            Say("Unable to read universal binary header\n");
            return false;
        }
        const uint32_t count = BigEndianWord(universal, 4);
        if (count == 0) {
            Say("Universal binary has no architectures\n");
            return false;
        }
        bool haveFirst = false;
        bool haveIntel = false;
        uint64_t first = 0;
        uint64_t intel = 0;
        // The entries follow the eight-byte header, where the last ReadAt left the stream, so no
        // seek may come between them.
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t entry[20];
            if (!ReadNext(file, entry, sizeof entry)) {
                Say("Unable to read fat architecture headers\n");
                return false;
            }
            if (!haveFirst) {
                first = BigEndianWord(entry, 8);
                haveFirst = true;
            }
            // The whole CPU type word must equal 7. If several entries match, the last one wins;
            // if none does, the first entry's slice is used.
            if (BigEndianWord(entry, 0) == kCpuTypeX86) {
                intel = BigEndianWord(entry, 8);
                haveIntel = true;
            }
        }
        sliceOffset = haveIntel ? intel : first;
    }
    if (!ReadAt(file, sliceOffset, magic, sizeof magic)) {
        Say("Unable to read Mach magic\n");
        return false;
    }
    uint32_t value = 0;
    std::memcpy(&value, magic, 4);
    std::unique_ptr<HeaderParser> parser;
    bool swap = false;
    // The magic was loaded in host order, so the plain values mean the slice shares the host's
    // byte order and the reversed ones mean each word needs swapping.
    switch (value) {
        case 0xfeedface:
            parser = std::make_unique<HeaderParserTemplate<MachHeader32Layout>>();
            break;
        case 0xcefaedfe:
            parser = std::make_unique<HeaderParserTemplate<MachHeader32Layout>>();
            swap = true;
            break;
        case 0xfeedfacf:
            parser = std::make_unique<HeaderParserTemplate<MachHeader64Layout>>();
            break;
        case 0xcffaedfe:
            parser = std::make_unique<HeaderParserTemplate<MachHeader64Layout>>();
            swap = true;
            break;
        default:
            Say("Unknown Mach magic value\n");
            return false;
    }
    // The parser reports an offset relative to the slice, and adding the slice's start makes it a
    // file position: 512 in a slice at 4096 becomes 4608.
    if (!parser->Parse(file, segment, section, offset, size, swap, sliceOffset)) {
        return false;
    }
    *offset += sliceOffset;
    return true;
}
