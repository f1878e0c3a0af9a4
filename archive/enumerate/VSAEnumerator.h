// The archive enumerators: the name table in its stored order, or the same
// names in the order of their blocks (the order of the file data).
#pragma once

#include <cstdint>
#include <vector>

#include "archive/enumerate/DirectoryStep.h"
#include "archive/enumerate/Enumerator.h"

namespace Korvanta::Vessa {

class VSAEnumerator : public Enumerator {
public:
    VSAEnumerator(ArchiveHandle archive, const char* prefix, uint32_t flags);
    ~VSAEnumerator() override;

    bool Reset() override;
    int32_t NextName(char* buffer, uint32_t bufferSize) override;
    bool Rewind(const char* path) override;

protected:
    struct Entry {
        const char* m_name;
        uint32_t m_blockIndex;
    };
    // Registers as a holder of the name list (once) under the archive lock.
    bool Register();
    // The entry at the cursor; false at the end.
    virtual bool EntryAt(size_t cursor, Entry* entry) const;
    virtual size_t EndCursor() const;
    virtual uint32_t LookupFlags() const;

    bool m_listLoaded = false;
    bool m_registered = false;
    // An index, not a pointer: the name table may grow while we walk it.
    size_t m_cursor = 0;
    SeenDirectories m_seen;
};

class VSAEnumeratorBlockOrder : public VSAEnumerator {
public:
    using VSAEnumerator::VSAEnumerator;
    ~VSAEnumeratorBlockOrder() override;

    bool Reset() override;

protected:
    bool EntryAt(size_t cursor, Entry* entry) const override;
    size_t EndCursor() const override;
    uint32_t LookupFlags() const override;

private:
    std::vector<Entry> m_sorted;
};

}  // namespace Korvanta::Vessa
