// Separator searches, separator rewriting and trailing separators.
#include <cstring>

#include "core/path/Path.h"

namespace Korvanta::Path {

// Finds, rewrites, appends and removes path separators, treating both kinds alike. The searches
// are the base: a path's style is its first match, and AddTrailingSeparator takes that style when
// it is given none. The rewriting functions copy in a single forward pass, one byte for one byte,
// so positions in the text do not shift. Writers that take a size keep room for the terminator.
char GetSeparatorStyle(const char* path) {
    const char* first = FindFirstSeparator(path, kNoLimit);
    return first ? *first : '/';
}

const char* FindFirstSeparator(const char* path, int64_t limit) {
    if (!path) {
        return nullptr;
    }
    // The limit is tested before the byte is read, so text without a terminator can be searched
    // when the limit is its length. A limit of 0 finds nothing.
    for (int64_t i = 0; i < limit && path[i]; ++i) {
        if (IsSeparator(path[i])) {
            return path + i;
        }
    }
    return nullptr;
}

const char* FindLastSeparator(const char* path, int64_t limit) {
    if (!path) {
        return nullptr;
    }
    const char* last = nullptr;
    // There is no early exit: each match replaces the one before, so the last one is left when the
    // scan ends.
    for (int64_t i = 0; i < limit && path[i]; ++i) {
        if (IsSeparator(path[i])) {
            last = path + i;
        }
    }
    return last;
}

char* FindFirstSeparator(char* path, int64_t limit) {
    // The cast to const char* selects the const overload; without it this function would call
    // itself forever.
    return const_cast<char*>(FindFirstSeparator(static_cast<const char*>(path), limit));
}

char* FindLastSeparator(char* path, int64_t limit) {
    return const_cast<char*>(FindLastSeparator(static_cast<const char*>(path), limit));
}

namespace {

char* CopyMapped(const char* source, char* destination, size_t size, char from, char to) {
    if (!destination || size == 0) {
        return destination;
    }
    size_t i = 0;
    if (source) {
        // i + 1 < size leaves a byte for the terminator: size 4 copies at most three characters,
        // and size 1 writes the terminator alone.
        for (; i + 1 < size && source[i]; ++i) {
            destination[i] = source[i] == from ? to : source[i];
        }
    }
    destination[i] = '\0';
    return destination;
}

}  // namespace

char* ToForwardSlashes(const char* source, char* destination, size_t size) {
    return CopyMapped(source, destination, size, '\\', '/');
}

char* ToBackslashes(const char* source, char* destination, size_t size) {
    return CopyMapped(source, destination, size, '/', '\\');
}

char* NormalizeSeparators(const char* source, char* destination, size_t size) {
    if (!destination || size == 0) {
        return nullptr;
    }
    size_t i = 0;
    if (source) {
        char style = 0;
        // Reading position i before writing it keeps source == destination safe.
        for (; i + 1 < size && source[i]; ++i) {
            char c = source[i];
            if (IsSeparator(c)) {
                // The style is 0 until the first separator sets it, and stays fixed from then on:
                // "a/b\c" becomes "a/b/c".
                if (!style) {
                    style = c;
                }
                c = style;
            }
            destination[i] = c;
        }
    }
    destination[i] = '\0';
    return destination;
}

void AddTrailingSeparator(char* path, size_t size, char separator) {
    if (!path || size < 2) {
        return;
    }
    if (!separator) {
        separator = GetSeparatorStyle(path);
    }
    // strnlen stays within the buffer and gives size when it finds no terminator, which the
    // full-buffer case below also covers.
    size_t length = strnlen(path, size);
    if (length == 0) {
        path[0] = separator;
        path[1] = '\0';
        return;
    }
    if (length >= size - 1) {
        // The buffer is full (or holds no terminator): the separator takes
        // the place of the last character that fits.
        length = size - 1;
        if (IsSeparator(path[length - 1])) {
            path[length - 1] = separator;
        } else {
            // With size 5 and '/', "abcd" becomes "abc/".
            path[size - 2] = separator;
        }
        path[size - 1] = '\0';
        return;
    }
    if (IsSeparator(path[length - 1])) {
        path[length - 1] = separator;
        return;
    }
    path[length] = separator;
    path[length + 1] = '\0';
}

void RemoveTrailingSeparator(char* path) {
    if (!path) {
        return;
    }
    size_t length = strlen(path);
    // Only one goes: "a//" becomes "a/", and "/" alone becomes "".
    if (length > 0 && IsSeparator(path[length - 1])) {
        path[length - 1] = '\0';
    }
}

}  // namespace Korvanta::Path
