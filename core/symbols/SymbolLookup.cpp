// Lookup: find the image and segment, look in the table, load the segment's
// symbols once on a miss, then demangle. The image record is kept in static
// storage (the lookup lock serializes its use) to spare the caller's stack.
#include "core/symbols/SymbolLookup.h"

#include <cstring>

#include "core/string/Copy.h"
#include "core/string/Printf.h"
#include "core/symbols/Demangler.h"
#include "core/symbols/ElfSymbols.h"
#include "core/symbols/LookupLock.h"
#include "core/symbols/PseudoTerminal.h"
#include "core/symbols/SymbolTable.h"
#include "platform/LoadedImages.h"

namespace System_StackCrawl {
namespace {

// Turns code addresses into names and finds the image that holds an address. SymbolicateAddress
// finds the segment, asks the process table, has the file's symbols loaded if the table has no
// answer, and demangles the name. LookupSymbol reads the same table but loads nothing, so its
// answer depends on what was loaded before. The variables here are shared by all callers and may
// be used only while a LookupLock is held.
Korvanta::Platform::LoadedImage g_image;
int g_fileLineDescriptor = -1;  // the file-and-line process; nothing starts it
char g_fileLineAnswer[8192];

// An entry without a name, such as the closing entry of a segment, counts as no symbol, so an
// address past a segment's end is not credited to its last function.
const SymbolEntry* FindNamed(const SymbolTable& table, uint64_t address) {
    const SymbolEntry* entry = table.Find(address);
    return entry == nullptr || entry->m_name == nullptr || entry->m_name[0] == '\0' ? nullptr : entry;
}

void LookUpFileAndLine(uint64_t address, char* file, size_t fileSize, int32_t* line) {
    if (g_fileLineDescriptor < 0 || file == nullptr || fileSize == 0 || line == nullptr) {
        return;
    }
    char request[32];
    Korvanta::String::SNPrintf(request, sizeof(request), "%llu\n", static_cast<unsigned long long>(address));
    // One failed exchange gives the process up for good, since a late answer could be taken for
    // that of the next request.
    if (!WriteLine(g_fileLineDescriptor, request) ||
        !ReadLine(g_fileLineDescriptor, g_fileLineAnswer, sizeof(g_fileLineAnswer))) {
        ClosePseudoTTY(g_fileLineDescriptor, -1);
        g_fileLineDescriptor = -1;
        return;
    }
    ParseFileAndLine(g_fileLineAnswer, file, fileSize, line);
}

}  // namespace

void SymbolicateAddress(uint64_t address, char* symbol, size_t symbolSize, uint32_t* offset, char* file,
                        size_t fileSize, int32_t* line) {
    if (symbol == nullptr || symbolSize == 0) {
        return;
    }
    symbol[0] = '\0';
    if (file != nullptr && fileSize != 0) {
        file[0] = '\0';
    }
    LookupLock lock;
    size_t segment = 0;
    if (!Korvanta::Platform::FindLoadedImage(address, &g_image, &segment)) {
        return;
    }
    SymbolTable& table = ProcessSymbolTable();
    const SymbolEntry* entry = FindNamed(table, address);
    if (entry == nullptr) {
        const auto& found = g_image.m_segments[segment];
        // A closing entry at the segment's last byte shows that its symbols are already in the
        // table, so an address without a symbol does not have the file read again. For a segment
        // at 0x1000 of size 0x200 the entry looked for is at 0x11ff.
        if (!table.HasClosingEntry(found.m_start + (found.m_size - 1))) {
            LoadFileSymbols(table, g_image, segment);
            // Loading can move the table's entries to new pages, so the search is repeated instead
            // of using an earlier pointer.
            entry = FindNamed(table, address);
        }
    }
    if (entry == nullptr) {
        if (file != nullptr && fileSize != 0) {
            file[0] = '\0';
        }
        if (offset != nullptr) {
            *offset = 0;
        }
        if (line != nullptr) {
            *line = 0;
        }
        return;
    }
    const uint64_t distance = address - entry->m_address;
    if (offset != nullptr) {
        *offset = distance > UINT32_MAX ? UINT32_MAX : uint32_t(distance);
    }
    Demangle(entry->m_name, symbol, symbolSize);
    LookUpFileAndLine(address, file, fileSize, line);
}

bool LookupSymbol(uint64_t address, char* out, size_t size) {
    LookupLock lock;
    return LookupSymbolIn(ProcessSymbolTable(), address, out, size);
}

const void* FindImageForAddress(uint64_t address, char* imagePath, size_t imagePathSize, char* segmentName,
                                size_t segmentNameSize, uint64_t* segmentStart) {
    LookupLock lock;
    size_t segment = 0;
    const bool found = Korvanta::Platform::FindLoadedImage(address, &g_image, &segment);
    // The texts are copied while the lock is still held, since the next lookup overwrites g_image;
    // segment means something only when found is true.
    Korvanta::String::Copy(imagePath, found ? g_image.m_path : "", imagePathSize);
    Korvanta::String::Copy(segmentName, found ? g_image.m_segments[segment].m_name : "", segmentNameSize);
    if (segmentStart != nullptr) {
        *segmentStart = found ? g_image.m_segments[segment].m_start : 0;
    }
    return found ? reinterpret_cast<const void*>(g_image.m_base) : nullptr;
}

bool ParseFileAndLine(const char* answer, char* file, size_t fileSize, int32_t* line) {
    const char* open = answer == nullptr ? nullptr : std::strchr(answer, '(');
    const char* colon = open == nullptr ? nullptr : std::strchr(open + 1, ':');
    if (colon == nullptr) {
        return false;
    }
    if (file != nullptr && fileSize != 0) {
        const size_t length = size_t(colon - (open + 1));
        const size_t kept = length < fileSize - 1 ? length : fileSize - 1;
        std::memcpy(file, open + 1, kept);
        file[kept] = '\0';
    }
    int64_t value = 0;
    const char* p = colon + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value is at most INT32_MAX before the next multiplication
        // and int64_t cannot overflow, however many digits follow.
        if (value > INT32_MAX) {
            return false;
        }
    }
    if (p == colon + 1 || *p != ')') {
        return false;
    }
    if (line != nullptr) {
        *line = int32_t(value);
    }
    return true;
}

}  // namespace System_StackCrawl

namespace Korvanta::Debug {

void SymbolicateAddress(uint64_t address, char* symbol, size_t symbolSize, uint32_t* offset, char* file,
                        size_t fileSize, int32_t* line) {
    System_StackCrawl::SymbolicateAddress(address, symbol, symbolSize, offset, file, fileSize, line);
}

}  // namespace Korvanta::Debug
