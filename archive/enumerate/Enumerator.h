// Korvanta::Vessa::Enumerator: one name of an archive below a prefix per
// call, files, directories or both, recursively or one level deep; the
// archive kinds walk the name table, the on-disk kind a directory archive.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArcFile.h"

struct ArchiveRecord;

constexpr size_t kEnumeratorPrefixSize = 1025;  // 1024 characters and the terminator

namespace Korvanta::Vessa {

class Enumerator {
public:
    // Takes a reference on the archive (none for an invalid handle) and
    // stores the prefix.
    Enumerator(ArchiveHandle archive, const char* prefix, uint32_t flags);
    virtual ~Enumerator();
    Enumerator(const Enumerator&) = delete;
    Enumerator& operator=(const Enumerator&) = delete;

    virtual bool Reset() = 0;
    // The part of the next name after the prefix, terminated, into buffer.
    virtual int32_t NextName(char* buffer, uint32_t bufferSize) = 0;
    virtual bool Rewind(const char* path);
    // At most 1024 characters, '/' turned into '\\', a non-empty prefix
    // ending in exactly one '\\'.
    virtual void SetPrefix(const char* path);

    ArchiveRecord* Archive() const { return m_archive; }
    uint32_t Flags() const { return m_flags; }
    const std::string& Prefix() const { return m_prefix; }

protected:
    ArchiveRecord* m_archive = nullptr;
    uint32_t m_flags = 0;
    std::string m_prefix;
};

}  // namespace Korvanta::Vessa
