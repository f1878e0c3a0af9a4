// Korvanta::Registry: a registry-like store of named values (numbers,
// strings, binary blocks, paths kept as alias records) under a root, a
// backslash-separated key and a value name, cached per process and kept in
// plain-text preference files, one per root and top-level key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvanta::Registry {

// The flags that choose a root: kTovrisk first, then kLocalMachine, else
// the current user.
constexpr uint32_t kCurrentUser = 1;
constexpr uint32_t kTovrisk = 2;
constexpr uint32_t kLocalMachine = 4;

enum ValueType : int32_t { kTypeNone = 0, kTypeNumber = 1, kTypeString = 2, kTypeBinary = 3 };

struct Value {
    int32_t m_type = kTypeNone;
    int32_t m_number = 0;
    std::vector<uint8_t> m_data;  // a string's bytes without terminator, or the binary block
};

// Longest full name a preference file holds on one line.
constexpr size_t kMaxFullNameLength = 16383;

// The full name "<root>\<key>\<name>" and the preference file
// "<root folder>/com.korvanta.<top-level key>.prefs". False for an empty key
// or name, a line break in either (it would end the line that holds the
// name), a top-level key that could leave the root's folder ('/', "." or
// ".."), a name too long to be read back, or an unknown folder.
bool MakePaths(const char* key, const char* name, uint32_t flags, std::string* fullName,
               std::string* filePath);

bool GetNumber(const char* key, const char* name, uint32_t flags, int32_t* out);
bool GetString(const char* key, const char* name, uint32_t flags, char* buffer, size_t size);
// With a buffer and a size, min(length, size) bytes are copied and that
// count reported; without a buffer the whole length is reported.
bool GetBinary(const char* key, const char* name, uint32_t flags, void* buffer, uint32_t size,
               uint32_t* outLength);
bool GetAliasPath(const char* key, const char* name, uint32_t flags, char* buffer, size_t size);

bool SetNumber(const char* key, const char* name, uint32_t flags, int32_t number);
bool SetString(const char* key, const char* name, uint32_t flags, const char* text);
bool SetBinary(const char* key, const char* name, uint32_t flags, const void* bytes, uint32_t length);
bool SetAliasPath(const char* key, const char* name, uint32_t flags, const char* path);

// Marks a cached value deleted; one not in the cache is left alone.
bool DeleteValue(const char* key, const char* name, uint32_t flags);
// Marks every cached value of the key and its sub-keys deleted.
bool DeleteKey(const char* key, uint32_t flags);

// Writes every file that has cached values (each replaced whole through a
// temporary file), deletes files whose values are all deleted, and empties
// the cache. A file rewritten leaves out the entries that could not be read
// from it; a file that could not be read at all is left as it is.
void Flush();

// The preference files that could not be read at all (a link in the file's
// place, a read error, a size far beyond any real one): they are reported
// here, never rewritten, and their values set since are not saved.
std::vector<std::string> GetCorruptFiles();

// The escaped line form of a byte sequence, with its "\n".
void WriteEscaped(const uint8_t* bytes, size_t length, std::string* out);
// Reads one escaped line (up to "\n" or the end) into out; answers the
// characters consumed, the "\n" included.
size_t ReadEscaped(const char* text, size_t length, std::vector<uint8_t>* out);

}  // namespace Korvanta::Registry
