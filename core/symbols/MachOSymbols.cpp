// Mach-O header (28 bytes), LC_SEGMENT (command 1, 56 bytes), LC_SYMTAB
// (command 2, 24 bytes) and 12-byte nlist entries, read field by field.
#include "core/symbols/MachOSymbols.h"

#include <cstring>

namespace {

constexpr uint32_t kSegmentCommand = 1;
constexpr uint32_t kSymtabCommand = 2;
constexpr size_t kHeaderSize = 28;
constexpr size_t kSegmentCommandSize = 56;
constexpr size_t kSymtabCommandSize = 24;
constexpr size_t kNlistSize = 12;
constexpr size_t kFatArchSize = 20;
// This type is compared whole, because under the mask 0x24 gives 0x04 and would not pass as a
// section symbol.
constexpr uint8_t kStabFunction = 0x24;  // N_FUN
constexpr uint8_t kTypeMask = 0x0E;      // N_TYPE
constexpr uint8_t kSectionType = 0x0E;   // N_SECT
constexpr uint8_t kExternal = 0x01;      // N_EXT

// Reads fields of a buffer in one byte order, refusing anything out of bounds.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, bool bigEndian)
        : m_data(data), m_size(size), m_bigEndian(bigEndian) {}

    bool Fits(uint64_t at, uint64_t length) const { return at <= m_size && length <= m_size - at; }

    bool U32(uint64_t at, uint32_t* value) const {
        if (!Fits(at, 4)) {
            return false;
        }
        // Building the value from single bytes makes it independent of alignment and of the host's
        // byte order. Bytes 12 34 56 78 give 0x12345678 in big-endian order and 0x78563412 in
        // little-endian order.
        const uint8_t* p = m_data + at;
        *value = m_bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return true;
    }

    bool U8(uint64_t at, uint8_t* value) const {
        if (!Fits(at, 1)) {
            return false;
        }
        *value = m_data[at];
        return true;
    }

    // Does no check of its own; the caller must have proved the range first.
    const uint8_t* At(uint64_t at) const { return m_data + at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_bigEndian;
};

const uint8_t* FindSlice(const uint8_t* file, size_t size, bool bigEndian, int32_t cpuType,
                         int32_t cpuSubtype, size_t* sliceSize) {
    const Reader reader(file, size, bigEndian);
    uint32_t count = 0;
    if (!reader.U32(4, &count)) {
        return nullptr;
    }
    // An inflated count does no harm, since the loop ends at the first entry that does not fit in
    // the file.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = 8 + i * kFatArchSize;
        uint32_t type = 0, subtype = 0, offset = 0, length = 0;
        // Once the whole entry fits, the four reads below cannot fail, so their results are not
        // tested.
        if (!reader.Fits(at, kFatArchSize)) {
            return nullptr;
        }
        reader.U32(at, &type);
        reader.U32(at + 4, &subtype);
        reader.U32(at + 8, &offset);
        reader.U32(at + 12, &length);
        // An entry that matches but whose bytes lie outside the file is skipped, and a later match
        // can still be taken. The size is written only on success.
        if (type == uint32_t(cpuType) && subtype == uint32_t(cpuSubtype) && reader.Fits(offset, length)) {
            *sliceSize = length;
            return file + offset;
        }
    }
    return nullptr;
}

// A name field of 16 characters carries no terminator, so the copy adds one before the comparison.
// A wanted name longer than 16 characters can never match.
bool SameName(const uint8_t* field, const char* name) {
    char text[17];
    std::memcpy(text, field, 16);
    text[16] = '\0';
    return std::strcmp(text, name) == 0;
}

bool LoadSymbols(System_StackCrawl::SymbolTable& table, const uint8_t* image, size_t size, bool bigEndian,
                 uint64_t segmentStart, const char* segmentName, int32_t cpuType, int32_t cpuSubtype) {
    using System_StackCrawl::kMachOMagic;
    const Reader reader(image, size, bigEndian);
    uint32_t magic = 0, type = 0, subtype = 0, commands = 0, commandBytes = 0;
    // The magic is read in the reader's byte order, so one constant serves both: bytes FE ED FA CE
    // give 0xFEEDFACE when read as big-endian. The null test comes first because the reads after
    // it would dereference the image.
    if (image == nullptr || segmentName == nullptr || !reader.U32(0, &magic) || magic != kMachOMagic ||
        !reader.U32(4, &type) || !reader.U32(8, &subtype) || !reader.U32(16, &commands) ||
        !reader.U32(20, &commandBytes) || type != uint32_t(cpuType) || subtype != uint32_t(cpuSubtype)) {
        return false;
    }
    // The reads above reach only byte 24, so a shorter buffer than the header can get this far and
    // would make the subtraction below wrap.
    if (size < kHeaderSize) {
        return false;
    }
    // The command area is cut to the buffer. In 1000 bytes, a claimed 5000 gives limit 1000 and a
    // claimed 200 gives 228.
    const uint64_t limit = commandBytes > size - kHeaderSize ? size : kHeaderSize + uint64_t(commandBytes);
    bool haveSegment = false, haveSymtab = false;
    uint32_t vmaddr = 0, vmsize = 0, symbolOffset = 0, symbolCount = 0, stringOffset = 0, stringSize = 0;
    uint64_t at = kHeaderSize;
    for (uint32_t i = 0; i < commands; ++i) {
        uint32_t command = 0, commandSize = 0;
        // A size below 8 could not cover the command's own two words, and 0 would never advance.
        // Testing at + 8 first keeps limit - at from wrapping. A bad command only ends the walk;
        // what was found before it is still used.
        if (at + 8 > limit || !reader.U32(at, &command) || !reader.U32(at + 4, &commandSize) ||
            commandSize < 8 || commandSize > limit - at) {
            break;
        }
        // The size test puts all fields read here inside the command. If several commands match,
        // the last one wins.
        if (command == kSegmentCommand && commandSize >= kSegmentCommandSize &&
            SameName(reader.At(at + 8), segmentName)) {
            reader.U32(at + 24, &vmaddr);
            reader.U32(at + 28, &vmsize);
            haveSegment = true;
        } else if (command == kSymtabCommand && commandSize >= kSymtabCommandSize) {
            reader.U32(at + 8, &symbolOffset);
            reader.U32(at + 12, &symbolCount);
            reader.U32(at + 16, &stringOffset);
            reader.U32(at + 20, &stringSize);
            haveSymtab = true;
        }
        at += commandSize;
    }
    // The zero test must come before vmsize - 1, which would wrap. The symbol count is widened
    // before multiplying, because 0x20000000 entries of 12 bytes exceed 32 bits.
    if (!haveSegment || !haveSymtab || vmsize == 0 || segmentStart + (vmsize - 1) < segmentStart ||
        !reader.Fits(symbolOffset, uint64_t(symbolCount) * kNlistSize) ||
        !reader.Fits(stringOffset, stringSize)) {
        return false;
    }
    const uint64_t end = segmentStart + (vmsize - 1);
    const auto* strings = reinterpret_cast<const char*>(reader.At(stringOffset));
    // Begun only after the last check that can reject the image, so a refused image adds no
    // segment to the table.
    table.BeginSegment();
    for (uint32_t i = 0; i < symbolCount; ++i) {
        const uint64_t entry = symbolOffset + uint64_t(i) * kNlistSize;
        uint32_t nameIndex = 0, value = 0;
        uint8_t symbolType = 0;
        reader.U32(entry, &nameIndex);
        reader.U8(entry + 4, &symbolType);
        reader.U32(entry + 8, &value);
        if (nameIndex == 0 || nameIndex >= stringSize) {
            continue;
        }
        const size_t room = stringSize - nameIndex;
        // The search for the terminator is limited to the rest of the string table, which is not
        // empty because nameIndex is below stringSize.
        const size_t length = strnlen(strings + nameIndex, room);
        if (length == 0 || length == room) {
            continue;  // empty, or runs off the end of the string table
        }
        if (symbolType != kStabFunction && (symbolType & kTypeMask) != kSectionType) {
            continue;
        }
        // Comparing the distance from vmaddr avoids a 32-bit sum that could wrap. With vmaddr
        // 0x1000 and vmsize 0x200, 0x11FF is kept and 0x1200 is dropped.
        if (value < vmaddr || value - vmaddr > vmsize - 1) {
            continue;
        }
        // Type 0x0F, a section symbol with the external bit, ranks as global; 0x0E and function
        // stabs rank as local.
        const uint32_t rank = symbolType != kStabFunction && (symbolType & kExternal)
                                  ? System_StackCrawl::kRankGlobal
                                  : System_StackCrawl::kRankLocal;
        // The link-time value is moved to where the segment is mapped: value 0x1010 with vmaddr
        // 0x1000 and segmentStart 0x40001000 gives 0x40001010.
        table.AddSymbol(segmentStart + (value - vmaddr), strings + nameIndex, length, rank);
    }
    return table.CommitSegment(segmentStart, end);
}

}  // namespace

namespace Korvanta::Sys {

const uint8_t* FindFatArchSlice(const uint8_t* file, size_t size, int32_t cpuType, int32_t cpuSubtype,
                                size_t* sliceSize) {
    return FindSlice(file, size, true, cpuType, cpuSubtype, sliceSize);
}

}  // namespace Korvanta::Sys

namespace System_StackCrawl {

const uint8_t* FindMachOSlice(const uint8_t* file, size_t size, int32_t cpuType, int32_t cpuSubtype,
                              size_t* sliceSize) {
    // Read as little-endian whatever the file's order, since the magic constants are defined for
    // such a read.
    uint32_t magic = 0;
    if (file == nullptr || !Reader(file, size, false).U32(0, &magic)) {
        return nullptr;
    }
    switch (magic) {
        case kMachOMagic:
        // A thin image is returned without comparing its CPU type; LoadSymbols makes that check
        // later.
        case kMachOMagicSwapped:
            *sliceSize = size;
            return file;
        case kFatMagicBigEndian:
            return Korvanta::Sys::FindFatArchSlice(file, size, cpuType, cpuSubtype, sliceSize);
        case kFatMagicNative:
            return FindSlice(file, size, false, cpuType, cpuSubtype, sliceSize);
        default:
            return nullptr;
    }
}

bool LoadImageSymbols(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                      const char* segmentName, int32_t cpuType, int32_t cpuSubtype) {
    return LoadSymbols(table, image, size, false, segmentStart, segmentName, cpuType, cpuSubtype);
}

bool LoadImageSymbolsSwapped(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                             const char* segmentName, int32_t cpuType, int32_t cpuSubtype) {
    return LoadSymbols(table, image, size, true, segmentStart, segmentName, cpuType, cpuSubtype);
}

bool LoadImageSymbolsAny(SymbolTable& table, const uint8_t* image, size_t size, uint64_t segmentStart,
                         const char* segmentName, int32_t cpuType, int32_t cpuSubtype) {
    // Only thin images are handled here. A universal file gives false, so its slice has to be
    // found with FindMachOSlice first.
    uint32_t magic = 0;
    if (image == nullptr || !Reader(image, size, false).U32(0, &magic)) {
        return false;
    }
    if (magic == kMachOMagic) {
        return LoadImageSymbols(table, image, size, segmentStart, segmentName, cpuType, cpuSubtype);
    }
    if (magic == kMachOMagicSwapped) {
        return LoadImageSymbolsSwapped(table, image, size, segmentStart, segmentName, cpuType, cpuSubtype);
    }
    return false;
}

}  // namespace System_StackCrawl
