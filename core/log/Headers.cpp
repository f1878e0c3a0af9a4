// The texts a log file starts with: the start header, written once per slot
// in a process, and the daily header of a file a later open creates. They
// name the machine by its name; nothing here reads the machine identifier.
#include "core/log/LogState.h"
#include "core/memory/Memory.h"
#include "core/string/Printf.h"
#include "core/sys/Names.h"

namespace Korvanta::Log {
namespace {

char* NewHeader() {
    return static_cast<char*>(Memory::Allocate(kHeaderSize, 0, __FILE__, __LINE__, "Log::Header"));
}

}  // namespace

char* StartHeader(int32_t /*channel*/) {
    char* header = NewHeader();
    if (!header) {
        return nullptr;
    }
    Time::Fields start{};
    Time::Split(EnsureFileTable()->m_startTime, &start);
    char machine[Sys::kHostNameSize];
    Sys::GetMachineName(machine, sizeof machine);
    String::SNPrintf(header, kHeaderSize,
                     "\n#-----------------------------------------------------------\n"
                     "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n"
                     "# system: %s\n"
                     "#-----------------------------------------------------------\n",
                     start.year, start.month, start.day, start.hour, start.minute, start.second,
                     start.nanosecond / 100000, machine);
    return header;
}

char* DailyHeader(int32_t /*channel*/) {
    char* header = NewHeader();
    if (!header) {
        return nullptr;
    }
    Time::Fields today{};
    Time::Split(Time::Now(), &today);
    char machine[Sys::kHostNameSize];
    Sys::GetMachineName(machine, sizeof machine);
    String::SNPrintf(header, kHeaderSize,
                     "\n#-----------------------------------------------------------\n"
                     "# %04d-%02d-%02d\n"
                     "# system: %s\n"
                     "#-----------------------------------------------------------\n",
                     today.year, today.month, today.day, machine);
    return header;
}

}  // namespace Korvanta::Log
