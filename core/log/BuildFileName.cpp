// The full path of a log file: the channel's base directory, the name's own
// directory part, and its file part with "%T" and "%Y" expanded from the
// log's start time, so a process keeps writing the same dated file.
#include <cstring>

#include "core/file/File.h"
#include "core/log/LogState.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace Korvanta::Log {
namespace {

// Expansion stops once the output comes this close to the buffer's end.
constexpr size_t kExpansionReserve = 20;

void ChooseBaseDirectory(int32_t channel, char* base, size_t size) {
    base[0] = '\0';
    const char* first = ChannelDirectoryLocked(0);
    if (channel == 0) {
        String::Copy(base, size, first);
        return;
    }
    const ChannelEntry* entry = Entry(channel);
    const char* own = entry ? entry->m_directory : nullptr;
    if (!own) {
        String::Copy(base, size, first);
    } else if (!File::IsAbsolutePath(own) && first && File::IsAbsolutePath(first)) {
        String::Copy(base, size, first);
        String::Append(base, own, size);
    } else {
        String::Copy(base, size, own);
    }
}

void ExpandFilePart(const char* part, char* buffer, size_t size) {
    Time::Fields start{};
    Time::Split(EnsureFileTable()->m_startTime, &start);
    size_t length = std::strlen(buffer);
    for (const char* p = part; *p != '\0' && size - length > kExpansionReserve; ++p) {
        char expansion[16] = {p[0], '\0'};
        if (p[0] == '%') {
            ++p;
            if (*p == 'T') {
                String::SNPrintf(expansion, sizeof expansion, "%02d%02d%02d-%02d%02d%02d", start.year % 100,
                                 start.month, start.day, start.hour, start.minute, start.second);
            } else if (*p == 'Y') {
                String::SNPrintf(expansion, sizeof expansion, "%02d%02d%02d", start.year % 100, start.month,
                                 start.day);
            } else if (*p == '%') {
                expansion[0] = '%';
            } else {
                expansion[0] = '\0';
                if (*p == '\0') {
                    break;
                }
            }
        }
        String::Append(buffer, expansion, size);
        length = std::strlen(buffer);
    }
}

}  // namespace

bool BuildFileName(int32_t channel, const char* name, char* buffer, size_t size, bool createDirectories) {
    if (!buffer || size == 0) {
        return true;
    }
    buffer[0] = '\0';
    char copy[kPathSize];
    Path::ToForwardSlashes(name ? name : "", copy, sizeof copy);
    char* slash = std::strrchr(copy, '/');
    const char* filePart = copy;
    const char* directoryPart = nullptr;
    // The name's directory part, slash included, decides whether it is absolute.
    bool absolute = slash && File::IsAbsolutePath(copy);
    if (slash) {
        *slash = '\0';
        directoryPart = copy;
        filePart = slash + 1;
    }

    if (!absolute) {
        char base[kBaseDirectorySize];
        ChooseBaseDirectory(channel, base, sizeof base);
        String::Copy(buffer, size, base);
    }
    if (directoryPart) {
        String::Append(buffer, directoryPart, size);
        String::Append(buffer, "/", size);
    }
    if (createDirectories && buffer[0] != '\0') {
        File::CreateDirectory(buffer, true, true);
    }
    ExpandFilePart(filePart, buffer, size);
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    return true;
}

}  // namespace Korvanta::Log
