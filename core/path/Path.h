// Korvanta::Path: path text. Both '/' and '\\' separate components; a path's
// style is its first separator ('/' when it has none). Every bounded write
// keeps at most size - 1 bytes and always terminates; a null path reads as "".
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Path {

constexpr int64_t kNoLimit = 0x7fffffff;

inline bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The first separator of the path; '/' when there is none or the path is null.
char GetSeparatorStyle(const char* path);

// First / last separator within the first `limit` bytes (the scan stops at
// the terminator); null when there is none.
const char* FindFirstSeparator(const char* path, int64_t limit);
const char* FindLastSeparator(const char* path, int64_t limit);
char* FindFirstSeparator(char* path, int64_t limit);
char* FindLastSeparator(char* path, int64_t limit);

// The text after the last separator; the whole path when it has none; "" for null.
const char* GetFileName(const char* path);
char* GetFileName(char* path);
// The last '.' of the file-name part; the end of the text when there is
// none; "" for null.
const char* FindExtension(const char* path);
// The text after that '.' (offset 1), or the '.' moved by another offset
// (kept within the text); the end of the text when there is no '.'.
const char* GetExtension(const char* path, int64_t offset = 1);

// True when the name holds any of * / : > < | ? " (the backslash is allowed).
bool HasInvalidCharacter(const char* name);

// Bounded copies turning every '\\' into '/', or every '/' into '\\'. A null
// destination or size 0 writes nothing; the answer is the destination.
char* ToForwardSlashes(const char* source, char* destination, size_t size);
char* ToBackslashes(const char* source, char* destination, size_t size);

// Bounded copy in which every separator after the first takes the first one's
// style; source and destination may be the same buffer. Null for a null
// destination or size 0; otherwise the destination.
char* NormalizeSeparators(const char* source, char* destination, size_t size);

// Makes the path end in exactly one separator: `separator` 0 takes the path's
// own style; one of the other style is replaced; an empty path becomes the
// separator alone; when the path fills the buffer, its last character gives
// way. Nothing happens for a null path or size < 2.
void AddTrailingSeparator(char* path, size_t size, char separator = 0);
// Removes one trailing separator.
void RemoveTrailingSeparator(char* path);

// Joins base and tail into destination[size]: the base with one separator
// of its own style when it is not empty, then the tail without its leading
// separators; all separators then take the style of the first, except that
// in an absolute path a part naming an existing entry keeps its backslashes
// (File::ConvertBackslashes). The destination may be the base's own buffer.
// Cuts silently.
void Join(char* destination, size_t size, const char* base, const char* tail);

// True when a name from outside (an archive, a manifest, a peer) stays below
// the folder it is joined to: not empty, not absolute, no empty part and no
// ".." part.
bool IsContainedName(const char* name);
// Join for names from outside: false, and "" in the destination, when the
// name is not contained or the result does not fit the buffer.
bool JoinContained(char* destination, size_t size, const char* base, const char* name);

// Splits at the last separator: the directory part keeps that separator
// (empty when there is none), the name part is what follows. Either buffer
// may be null; each is cut to its size.
void Split(const char* path, char* directory, size_t directorySize, char* name, size_t nameSize);

}  // namespace Korvanta::Path
