// File names, extensions and the characters a file name may not hold.
#include <cstring>

#include "core/path/Path.h"

namespace Korvanta::Path {

// Finds names and extensions as pointers into the caller's path, so a result is valid only as long
// as that path. A null path gives an empty string, not null.
const char* GetFileName(const char* path) {
    if (!path) {
        return "";
    }
    const char* last = FindLastSeparator(path, kNoLimit);
    return last ? last + 1 : path;
}

char* GetFileName(char* path) {
    if (!path) {
        return const_cast<char*>("");
    }
    return const_cast<char*>(GetFileName(static_cast<const char*>(path)));
}

const char* FindExtension(const char* path) {
    if (!path) {
        return "";
    }
    const char* name = GetFileName(path);
    // Searching the name alone ignores dots in folders: a.b/c has no extension, and x.tar.gz gives
    // .gz.
    const char* dot = strrchr(name, '.');
    return dot ? dot : name + strlen(name);
}

const char* GetExtension(const char* path, int64_t offset) {
    const char* dot = FindExtension(path);
    if (*dot != '.') {
        return dot;
    }
    int64_t rest = static_cast<int64_t>(strlen(dot));
    if (offset < 0) {
        offset = 0;
    }
    // Offset 1 skips the dot; .gz with offset 9 stops at the terminator.
    return dot + (offset < rest ? offset : rest);
}

bool HasInvalidCharacter(const char* name) {
    return name && strpbrk(name, "*/:><|?\"") != nullptr;
}

}  // namespace Korvanta::Path
