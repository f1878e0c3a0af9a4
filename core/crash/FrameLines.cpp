// Frame lines: each frame's pc looked up without blocking and formatted as
// "<pc> <module>", padded to 32 columns, " <symbol>+<offset>".
#include <cstring>

#include "core/crash/CrashReport.h"
#include "core/crash/FatalError.h"
#include "core/lock/Mutex.h"
#include "core/string/Copy.h"
#include "core/symbols/Demangler.h"
#include "core/symbols/ElfSymbols.h"
#include "core/symbols/LookupLock.h"
#include "core/symbols/SymbolLookup.h"
#include "core/symbols/SymbolTable.h"
#include "platform/LoadedImages.h"

namespace Korvanta::Debug {
namespace {

// Turns the program counters of a captured stack into text lines for a report. WriteThreadFrames
// takes each frame through SymbolizeFrame, which fills a FrameInfo with module and symbol, and
// then through FormatFrameLine, which lays it out. The lookup works on a shared image buffer and
// the process-wide symbol table, so it runs only while the lookup mutex is held. If the mutex is
// busy, the frame is still written, with its address alone.
constexpr size_t kNameColumn = 32;

// Used only under the lookup lock.
Platform::LoadedImage g_image;

const char* FileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The table lookup of SymbolicateAddress without its demangling step, which
// would start the demangler process by a fork.
void LookUpMangled(FrameInfo* info) {
    // FindLoadedImage fills both the image and the index of the segment that holds the pc; that
    // index is needed again if the file's symbols must be loaded.
    size_t segment = 0;
    if (!Platform::FindLoadedImage(info->m_pc, &g_image, &segment)) {
        return;
    }
    String::Copy(info->m_module, FileName(g_image.m_path), sizeof(info->m_module));
    System_StackCrawl::SymbolTable& table = System_StackCrawl::ProcessSymbolTable();
    // An entry without a name counts as a miss, so it cannot stop the file's symbols from being
    // tried.
    auto named = [&table](uint64_t pc) {
        const System_StackCrawl::SymbolEntry* entry = table.Find(pc);
        return entry != nullptr && entry->m_name != nullptr && entry->m_name[0] != '\0' ? entry : nullptr;
    };
    const System_StackCrawl::SymbolEntry* entry = named(info->m_pc);
    if (entry == nullptr) {
        const Platform::ImageSegment& found = g_image.m_segments[segment];
        // The file is read only when the table has no closing entry for the segment's last byte: a
        // start of 0x1000 and a size of 0x500 ask about 0x14FF. The lookup is then repeated once.
        if (!table.HasClosingEntry(found.m_start + (found.m_size - 1))) {
            System_StackCrawl::LoadFileSymbols(table, g_image, segment);
            entry = named(info->m_pc);
        }
    }
    if (entry != nullptr) {
        String::Copy(info->m_symbol, entry->m_name, sizeof(info->m_symbol));
        const uint64_t distance = info->m_pc - entry->m_address;
        // The offset field has 32 bits, so a larger distance is held at UINT32_MAX instead of
        // wrapping to a small, misleading number.
        info->m_offset = distance > UINT32_MAX ? UINT32_MAX : uint32_t(distance);
        info->m_hasOffset = true;
    }
}

// Adds nothing when the text already reaches the width, and stops one byte short of size to keep
// the terminator.
void PadTo(char* line, size_t size, size_t width) {
    size_t length = std::strlen(line);
    while (length < width && length + 1 < size) {
        line[length++] = ' ';
    }
    line[length] = '\0';
}

}  // namespace

void SymbolizeFrame(FrameInfo* info, uint64_t pc, uint32_t flags) {
    std::memset(info, 0, sizeof(*info));
    info->m_pc = pc;
    if (flags & kFrameNoSymbols) {
        return;
    }
    Lock::Mutex* lock = System_StackCrawl::LookupMutex();
    if (Lock::MutexTryEnter(lock) == nullptr) {
        return;  // a stopped thread is in a lookup
    }
    LookUpMangled(info);
    // m_hasOffset is set only with a symbol, so it tells that the lookup succeeded. Without a
    // running demangler the mangled name stays.
    if (info->m_hasOffset && System_StackCrawl::DemanglerProcessId() >= 0) {
        char demangled[sizeof(info->m_symbol)];
        System_StackCrawl::Demangle(info->m_symbol, demangled, sizeof(demangled));
        String::Copy(info->m_symbol, demangled, sizeof(info->m_symbol));
    }
    Lock::MutexLeave(lock);
}

void FormatFrameLine(const FrameInfo& info, char* line, size_t size) {
    Format(line, size, "%p %s", reinterpret_cast<void*>(info.m_pc), info.m_module);
    char part[384];
    if (info.m_symbol[0] != '\0' || info.m_hasOffset) {
        // "0x401000 app" has 12 characters, so 20 spaces follow and the symbol's own leading space
        // comes next. A longer prefix is not cut, only followed by that space.
        PadTo(line, size, kNameColumn);
        Format(part, sizeof(part), " %s+%u", info.m_symbol, info.m_offset);
        String::Append(line, part, size);
    }
    if (info.m_hasArguments) {
        Format(part, sizeof(part), " (%p,%p,%p,%p)", reinterpret_cast<void*>(info.m_arguments[0]),
               reinterpret_cast<void*>(info.m_arguments[1]), reinterpret_cast<void*>(info.m_arguments[2]),
               reinterpret_cast<void*>(info.m_arguments[3]));
        String::Append(line, part, size);
    }
    if (info.m_file[0] != '\0' || info.m_line > 0) {
        PadTo(line, size, kNameColumn);
        Format(part, sizeof(part), " (%s,%d)", info.m_file, info.m_line);
        String::Append(line, part, size);
    }
}

void WriteThreadFrames(ILogWriter* writer, const ThreadStack& stack, uint32_t flags) {
    FrameInfo info;
    char line[1024];
    for (uint32_t i = 0; i < stack.m_frameCount && i < kMaxStackFrames; ++i) {
        const StackFrame& frame = stack.m_frames[i];
        SymbolizeFrame(&info, frame.m_pc, flags);
        // The arguments must be set after SymbolizeFrame, which zeroes the whole FrameInfo.
        info.m_hasArguments = frame.m_hasArguments != 0;
        std::memcpy(info.m_arguments, frame.m_arguments, sizeof(info.m_arguments));
        FormatFrameLine(info, line, sizeof(line));
        // The line goes through "%s" because a percent sign in a module or symbol name would
        // otherwise be read as a format.
        writer->WriteLine("%s", line);
    }
}

}  // namespace Korvanta::Debug
