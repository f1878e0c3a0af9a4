// Hex dumps of memory that may not be readable, and the safe reads they use.
#include <cctype>
#include <cstring>

#include "core/crash/CrashReport.h"
#include "core/crash/FatalError.h"
#include "core/string/Copy.h"
#include "platform/SafeMemoryRead.h"

namespace Korvanta::Debug {

// Reads and prints memory that may be unmapped, going through the platform's guarded reads so that
// a bad address gives a false answer or a note in the dump instead of a second fault. WriteHexDump
// prints rows of 16 bytes and ends at the first row it cannot read.
bool SafeRead(uint64_t address, size_t length) {
    return Platform::CanReadMemory(uintptr_t(address), length);
}

// Replaces the address in the cell with the value stored there, so repeated calls follow a chain
// of pointers. On failure the cell keeps its address.
bool SafeDereference(uint64_t* cell) {
    uint64_t value = 0;
    if (cell == nullptr || !Platform::SafeReadMemory(uintptr_t(*cell), &value, sizeof(value))) {
        return false;
    }
    *cell = value;
    return true;
}

void WriteHexDump(ILogWriter* writer, uint64_t address, uint32_t length, bool withRuler) {
    // Rounds up, so 20 bytes take 2 rows; the 64-bit sum cannot wrap for a length near UINT32_MAX.
    uint64_t rows = (uint64_t(length) + 15) / 16;
    if (withRuler) {
        char ruler[79];
        std::memset(ruler, ' ', 78);
        ruler[78] = '\0';
        const unsigned offset = unsigned(address % 16);
        ruler[0] = '*';
        ruler[2] = '=';
        std::memcpy(ruler + 4, "addr", 4);
        // The prefix takes 10 columns for an eight-digit address, each byte 3, and each group of
        // four one more space. Address 0x1006 has offset 6: 10 + 18 + 1 = 29 for the hex mark and
        // 62 + 6 = 68 for the text mark.
        const unsigned column = 10 + 3 * offset + offset / 4;
        ruler[column] = '*';
        ruler[column + 1] = '*';
        ruler[62 + offset] = '*';
        writer->WriteLine("%s", ruler);
        address -= offset;
        // Rounding the address down could leave the last bytes outside the dump, so one more row
        // is added.
        ++rows;
    }
    for (uint64_t row = 0; row < rows; ++row, address += 16) {
        char line[128];
        Format(line, sizeof(line), "%08llX: ", static_cast<unsigned long long>(address));
        uint8_t bytes[16];
        if (!Platform::SafeReadMemory(uintptr_t(address), bytes, sizeof(bytes))) {
            String::Append(line, "<can't read from this address>", sizeof(line));
            writer->WriteLine("%s", line);
            return;
        }
        for (int group = 0; group < 4; ++group) {
            char part[16];
            const uint8_t* b = bytes + group * 4;
            Format(part, sizeof(part), "%02X %02X %02X %02X  ", b[0], b[1], b[2], b[3]);
            String::Append(line, part, sizeof(line));
        }
        char text[17];
        for (int i = 0; i < 16; ++i) {
            text[i] = std::isprint(bytes[i]) ? char(bytes[i]) : '.';
        }
        text[16] = '\0';
        String::Append(line, text, sizeof(line));
        writer->WriteLine("%s", line);
    }
}

}  // namespace Korvanta::Debug
