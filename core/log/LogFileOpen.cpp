// The log's own open: fopen's modes mapped to open(2) flags with
// O_NOFOLLOW and O_CLOEXEC added, then a stream on the descriptor.
#include "core/log/LogFileOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Korvanta::Log {
namespace {

constexpr mode_t kLogFileMode = 0644;

bool FlagsOf(const char* mode, int* flags) {
    bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'a':
            *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        case 'w':
            *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'r':
            *flags = update ? O_RDWR : O_RDONLY;
            break;
        default:
            return false;
    }
    *flags |= O_NOFOLLOW | O_CLOEXEC;
    return true;
}

}  // namespace

FILE* OpenLogFile(const char* path, const char* mode, bool* existed) {
    *existed = false;
    int flags = 0;
    if (!path || !mode || !FlagsOf(mode, &flags)) {
        return nullptr;
    }
    int descriptor = -1;
    if (mode[0] == 'a') {
        // Opening without O_CREAT first tells whether the file was there.
        descriptor = open(path, flags & ~O_CREAT);
        *existed = descriptor >= 0;
        if (descriptor < 0 && errno == ENOENT) {
            descriptor = open(path, flags, kLogFileMode);
        }
    } else {
        descriptor = open(path, flags, kLogFileMode);
    }
    if (descriptor < 0) {
        *existed = false;
        return nullptr;
    }
    FILE* file = fdopen(descriptor, mode);
    if (!file) {
        close(descriptor);
        *existed = false;
    }
    return file;
}

}  // namespace Korvanta::Log
