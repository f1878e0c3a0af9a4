// How a path's backslashes reach the system: as separators, the way the
// system's own names are written, except where they belong to a name this
// file system really holds.
#include <sys/stat.h>

#include <cstring>

#include "core/file/File.h"

namespace Korvanta::File {

void ConvertBackslashes(char* path) {
    if (!path) {
        return;
    }
    char* part = path;
    for (;;) {
        char* end = part + strcspn(part, "/");
        char* backslash = static_cast<char*>(memchr(part, '\\', static_cast<size_t>(end - part)));
        if (backslash) {
            // Everything before this part is already as the system reads it,
            // so the prefix names the very folder the part would lie in.
            char saved = *end;
            *end = '\0';
            struct stat entry {};
            bool literal = lstat(path, &entry) == 0;
            *end = saved;
            for (char* c = backslash; !literal && c < end; ++c) {
                if (*c == '\\') {
                    *c = '/';
                }
            }
        }
        if (!*end) {
            return;
        }
        part = end + 1;
    }
}

}  // namespace Korvanta::File
