// The deletion record in the archive log file: which archive went, and the
// call stack that let go of it last, for hunting references held too long.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/handles/ArchiveSlotOps.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "core/symbols/CallStack.h"
#include "core/symbols/SymbolLookup.h"

namespace {

// Appends one entry to the archive log: the archive's name, up to 16 call stack frames, one per
// line, and a closing rule. Without a log path, or if the log can't be opened, nothing is written.
// If the symbol buffer or the stack capture fails, the entry just lacks its frames.
constexpr uint32_t kLoggedFrames = 16;
constexpr size_t kSymbolTextSize = 24576;

void WriteText(Korvanta::File::FileHandle* file, const char* text) {
    uint32_t count = static_cast<uint32_t>(std::strlen(text));
    Korvanta::File::WriteSequential(file, text, &count);
}

}  // namespace

namespace ArchiveSlots {

// Reads the record's name, so it must run before the record is freed.
void WriteDeletionLog(const ArchiveRecord* record) {
    char path[kArchivePathSize] = {};
    GetArchiveLogFile(path, sizeof path);
    if (path[0] == '\0') {
        return;
    }
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::Open(path, Korvanta::File::kModeReadWriteAppend, &file)) {
        return;
    }
    WriteText(file, "Deleting archive '");
    WriteText(file, record->m_name);
    WriteText(file, "'\n");

    uintptr_t addresses[kLoggedFrames] = {};
    // Goes in as the array's capacity and then bounds the loop as the number of frames captured.
    uint32_t count = kLoggedFrames;
    char* symbol = static_cast<char*>(Korvanta::Memory::Allocate(kSymbolTextSize, Korvanta::Memory::kZeroFill,
                                                                 __FILE__, __LINE__, "ArchiveLog"));
    if (symbol != nullptr && Korvanta::Debug::CaptureCallStack(addresses, &count, 1)) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t offset = 0;
            // Emptied for each frame, so an address without a symbol doesn't repeat the previous
            // frame's text.
            symbol[0] = '\0';
            System_StackCrawl::SymbolicateAddress(addresses[i], symbol, kSymbolTextSize, &offset, nullptr, 0,
                                                  nullptr);
            WriteText(file, symbol);
            WriteText(file, "\n");
        }
    }
    Korvanta::Memory::Free(symbol);
    WriteText(file, "--------------------------\n");
    Korvanta::File::Close(file);
}

}  // namespace ArchiveSlots
