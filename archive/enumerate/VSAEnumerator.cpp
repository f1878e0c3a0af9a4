// Stepping the archive enumerators: skip what lies outside the prefix,
// report the entry's directories one call at a time, then its file. The
// name table is read under the archive lock, one entry at a time, because
// files created meanwhile append to it.
#include "archive/enumerate/VSAEnumerator.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/special/NameTable.h"
#include "core/string/Compare.h"
#include "core/string/Copy.h"

namespace Korvanta::Vessa {

namespace {

// Walks an archive's names with a cursor that NextName moves over whatever EntryAt supplies. The
// base class reads the live name table, while the block-order class overrides EntryAt to read a
// sorted copy made by Reset. Register takes a hold on the name list that the destructor gives
// back. Directories are not stored as entries here: they are derived from file names, and m_seen
// remembers those already reported.
constexpr uint32_t kNotListed = 0xFFFFFFFFu;

}  // namespace

VSAEnumerator::VSAEnumerator(ArchiveHandle archive, const char* prefix, uint32_t flags)
    : Enumerator(archive, prefix, flags), m_seen(8) {
    // The prefix folder, without its separator, counts as seen, which is where NextDirectory stops
    // climbing. With prefix "a\" and name "a\b\c.txt" it passes "a\b", meets "a" and reports
    // "a\b".
    std::string top = m_prefix;
    if (!top.empty()) {
        top.pop_back();
    }
    m_seen.insert(top);
}

VSAEnumerator::~VSAEnumerator() {
    // This runs before the base destructor releases the archive, so the record and its lock are
    // still there.
    if (m_registered && m_archive != nullptr) {
        std::lock_guard<Lock::RecursiveMutex> lock(m_archive->m_lock);
        ReleaseNameList(m_archive);
    }
}

bool VSAEnumerator::Register() {
    if (m_archive == nullptr) {
        return false;
    }
    std::lock_guard<Lock::RecursiveMutex> lock(m_archive->m_lock);
    // An earlier hold is given back first, so repeated resets leave one hold for the destructor to
    // release.
    if (m_registered) {
        ReleaseNameList(m_archive);
    }
    m_registered = true;
    m_listLoaded = AcquireNameList(m_archive);
    return m_listLoaded;
}

bool VSAEnumerator::Reset() {
    const bool loaded = Register();
    m_cursor = 0;
    return loaded;
}

// The pointer to the name is copied out, not its text, so the text must stay valid after the lock
// is dropped.
bool VSAEnumerator::EntryAt(size_t cursor, Entry* entry) const {
    std::lock_guard<Lock::RecursiveMutex> lock(m_archive->m_lock);
    const std::vector<ArchiveNameEntry>& names = m_archive->m_names;
    if (cursor >= names.size()) {
        return false;
    }
    *entry = {names[cursor].m_name, names[cursor].m_blockIndex};
    return true;
}

size_t VSAEnumerator::EndCursor() const {
    // No table size exceeds this cursor, so the enumeration stays ended even if names are appended
    // later.
    return SIZE_MAX;
}

uint32_t VSAEnumerator::LookupFlags() const {
    return kLookupAllRecords;
}

// Forgetting the seen directories lets them be reported again. The hold on the name list stays,
// and the block-order class goes on with the list it has already sorted. The prefix is left for
// the caller to set.
bool VSAEnumerator::Rewind(const char* path) {
    m_seen.clear();
    m_cursor = 0;
    std::string top = path != nullptr ? path : "";
    if (!top.empty()) {
        top.pop_back();
    }
    m_seen.insert(top);
    return true;
}

int32_t VSAEnumerator::NextName(char* buffer, uint32_t bufferSize) {
    const size_t prefixLength = m_prefix.size();
    const bool recursive = (m_flags & kEnumerateRecursive) != 0;
    Entry entry{};
    while (m_archive != nullptr && EntryAt(m_cursor, &entry)) {
        if (entry.m_blockIndex == kNotListed ||
            (prefixLength != 0 && (entry.m_name == nullptr ||
                                   !String::EqualNoCaseN(entry.m_name, m_prefix.c_str(), prefixLength)))) {
            ++m_cursor;
            continue;
        }
        const char* rest = entry.m_name + prefixLength;
        if (m_flags & kEnumerateDirectories) {
            // The cursor stays on this entry after a directory is reported, so the next call looks
            // at the same name again. Once its directories are all seen, control falls through to
            // the file.
            if (std::optional<std::string> directory = NextDirectory(entry.m_name, &m_seen)) {
                const std::string part = directory->substr(std::min(prefixLength, directory->size()));
                if (part.size() >= bufferSize) {
                    m_cursor = EndCursor();
                    return kEnumerateTooLong;
                }
                // For prefix "a\" and name "a\b\c\d.txt", the first call reports "b" and the
                // second finds "b\c". That is too deep for a single level, and so is the file, so
                // the whole entry is skipped.
                if (!recursive && part.find('\\') != std::string::npos) {
                    ++m_cursor;
                    continue;
                }
                String::Copy(buffer, part.c_str(), bufferSize);
                return kEnumerateDirectory;
            }
        }
        if ((m_flags & (kEnumerateFiles | kEnumerateDeleted)) == 0 ||
            (!recursive && std::strchr(rest, '\\') != nullptr)) {
            ++m_cursor;
            continue;
        }
        const int32_t status = GetFileBlockEntry(
            ArchiveHandleLow(m_archive->m_handle), ArchiveHandleHigh(m_archive->m_handle), entry.m_name,
            nullptr, LookupFlags(), nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
        int32_t code = kEnumerateFile;
        // Just this status is treated specially; whatever else the lookup answers, the name is
        // reported as a file.
        if (status == kLookupDeletionMarker) {
            if ((m_flags & kEnumerateDeleted) == 0) {
                ++m_cursor;
                continue;
            }
            code = kEnumerateDeletedFile;
        }
        String::Copy(buffer, rest, bufferSize);
        if (std::strlen(rest) >= bufferSize) {
            m_cursor = EndCursor();
            return kEnumerateTooLong;
        }
        ++m_cursor;
        return code;
    }
    // Running out of names means the end only if the list was loaded; otherwise the caller is told
    // that it was not.
    return m_listLoaded ? kEnumerateEnd : kEnumerateNotLoaded;
}

VSAEnumeratorBlockOrder::~VSAEnumeratorBlockOrder() {
    std::vector<Entry>().swap(m_sorted);
}

// Takes a snapshot of the listed names under the lock, so names appended later do not appear until
// the next Reset.
bool VSAEnumeratorBlockOrder::Reset() {
    const bool loaded = Register();
    m_sorted.clear();
    if (m_archive != nullptr) {
        std::lock_guard<Lock::RecursiveMutex> lock(m_archive->m_lock);
        try {
            for (const ArchiveNameEntry& name : m_archive->m_names) {
                if (name.m_blockIndex != kNotListed) {
                    m_sorted.push_back({name.m_name, name.m_blockIndex});
                }
            }
        } catch (const std::bad_alloc&) {
            m_sorted.clear();
            m_cursor = 0;
            return false;
        }
    }
    // A stable sort keeps names that share a block in table order: indices 7, 2, 7 become 2, then
    // the first 7, then the second.
    std::stable_sort(m_sorted.begin(), m_sorted.end(),
                     [](const Entry& a, const Entry& b) { return a.m_blockIndex < b.m_blockIndex; });
    m_cursor = 0;
    return loaded;
}

// No lock is needed for the list, since it belongs to this enumerator and not to the archive.
bool VSAEnumeratorBlockOrder::EntryAt(size_t cursor, Entry* entry) const {
    if (cursor >= m_sorted.size()) {
        return false;
    }
    *entry = m_sorted[cursor];
    return true;
}

size_t VSAEnumeratorBlockOrder::EndCursor() const {
    return m_sorted.size();
}

uint32_t VSAEnumeratorBlockOrder::LookupFlags() const {
    return 0;
}

}  // namespace Korvanta::Vessa
