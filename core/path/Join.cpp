// Joining and splitting paths, and the contained join for names that come
// from outside and must stay inside their target folder.
#include <cstring>

#include "core/file/File.h"
#include "core/path/Path.h"

namespace Korvanta::Path {

void Join(char* destination, size_t size, const char* base, const char* tail) {
    if (!destination || size == 0) {
        return;
    }
    if (!base) {
        base = "";
    }
    char style = GetSeparatorStyle(base);
    size_t length = strnlen(base, size - 1);
    if (base != destination) {
        memmove(destination, base, length);
    }
    destination[length] = '\0';
    if (length > 0) {
        AddTrailingSeparator(destination, size, style);
        length = strlen(destination);
    }
    if (tail) {
        while (IsSeparator(*tail)) {
            ++tail;
        }
        size_t room = size - 1 - length;
        size_t add = strnlen(tail, room);
        memmove(destination + length, tail, add);
        destination[length + add] = '\0';
    }
    if (destination[0] == '/') {
        // An absolute path names the disk, where a backslash may be part of
        // a folder's name (the program's own folder, say): the rule the
        // disk layer reads it by keeps such a name whole.
        File::ConvertBackslashes(destination);
    } else {
        NormalizeSeparators(destination, destination, size);
    }
}

bool IsContainedName(const char* name) {
    if (!name || !*name || IsSeparator(*name)) {
        return false;
    }
    const char* part = name;
    for (;;) {
        const char* end = part;
        while (*end && !IsSeparator(*end)) {
            ++end;
        }
        size_t partLength = static_cast<size_t>(end - part);
        if (partLength == 0 || (partLength == 2 && part[0] == '.' && part[1] == '.')) {
            return false;
        }
        if (!*end) {
            return true;
        }
        part = end + 1;
    }
}

bool JoinContained(char* destination, size_t size, const char* base, const char* name) {
    if (!destination || size == 0) {
        return false;
    }
    if (!IsContainedName(name)) {
        destination[0] = '\0';
        return false;
    }
    size_t baseLength = base ? strlen(base) : 0;
    size_t needed = baseLength + 1 + strlen(name) + 1;  // base, separator, name, terminator
    if (baseLength > 0 && IsSeparator(base[baseLength - 1])) {
        --needed;
    }
    if (baseLength == 0) {
        --needed;
    }
    if (needed > size) {
        destination[0] = '\0';
        return false;
    }
    Join(destination, size, base, name);
    return true;
}

void Split(const char* path, char* directory, size_t directorySize, char* name, size_t nameSize) {
    const char* source = path ? path : "";
    const char* last = FindLastSeparator(source, kNoLimit);
    size_t directoryLength = last ? static_cast<size_t>(last - source) + 1 : 0;
    const char* namePart = source + directoryLength;
    if (directory && directorySize > 0) {
        size_t n = directoryLength < directorySize - 1 ? directoryLength : directorySize - 1;
        memmove(directory, source, n);
        directory[n] = '\0';
    }
    if (name && nameSize > 0) {
        size_t n = strnlen(namePart, nameSize - 1);
        memmove(name, namePart, n);
        name[n] = '\0';
    }
}

}  // namespace Korvanta::Path
