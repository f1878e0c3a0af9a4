// The full path of a log file: the channel's base directory, the name's own
// directory part, and its file part with "%T" and "%Y" expanded from the
// log's start time, so a process keeps writing the same dated file. The
// folders a log adds below an absolute configured directory are never links.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// Copies the base directory; answers the length of its part that was
// configured whole as an absolute directory (0 when it is relative).
size_t ChooseBaseDirectory(int32_t channel, char* base, size_t size) {
    base[0] = '\0';
    const char* first = ChannelDirectoryLocked(0);
    const ChannelEntry* entry = channel == 0 ? nullptr : Entry(channel);
    const char* own = entry ? entry->m_directory : nullptr;
    if (own && !File::IsAbsolutePath(own) && first && File::IsAbsolutePath(first)) {
        String::Copy(base, size, first);
        const size_t configured = std::strlen(base);
        String::Append(base, own, size);
        return configured;
    }
    String::Copy(base, size, own ? own : first);
    return File::IsAbsolutePath(base) ? std::strlen(base) : 0;
}

// Makes (when asked) each folder of the directory path after its first
// `configured` characters and checks that each is a folder of its own:
// false when one is a link or not a folder at all. A folder that is not
// there without being made ends the check; the open then fails by itself.
bool MakeLogFolders(char* directory, size_t configured, bool create) {
    const size_t length = std::strlen(directory);
    if (create && configured > 0) {
        const char saved = directory[configured];
        directory[configured] = '\0';
        File::CreateDirectory(directory, true, true);
        directory[configured] = saved;
    }
    for (size_t end = configured + 1; end <= length; ++end) {
        if (end < length && directory[end] != '/') {
            continue;
        }
        if (directory[end - 1] == '/') {
            continue;  // no folder name before this separator
        }
        const char saved = directory[end];
        directory[end] = '\0';
        if (create) {
            File::CreateDirectory(directory, false, true);
        }
        struct stat info {};
        const bool present = lstat(directory, &info) == 0;
        const int error = errno;
        directory[end] = saved;
        if (present && !S_ISDIR(info.st_mode)) {
            return false;
        }
        if (!present) {
            return error == ENOENT && !create;
        }
    }
    return true;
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

    // An absolute directory part is the caller's configured directory.
    size_t configured = 0;
    if (!absolute) {
        char base[kBaseDirectorySize];
        configured = ChooseBaseDirectory(channel, base, sizeof base);
        String::Copy(buffer, size, base);
    }
    if (directoryPart) {
        String::Append(buffer, directoryPart, size);
        String::Append(buffer, "/", size);
    }
    if (absolute) {
        configured = std::strlen(buffer);
    }
    configured = std::min(configured, std::strlen(buffer));
    if (buffer[0] != '\0' && !MakeLogFolders(buffer, configured, createDirectories)) {
        buffer[0] = '\0';
        return false;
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
