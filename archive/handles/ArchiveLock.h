// ArchiveLock: a guard that holds a reference to an archive record and, when
// built locked, the record's archive lock. Taken whatever the archive's
// flags; callers that lock only writable archives test the flag themselves.
#pragma once

#include <cstdint>

struct ArchiveRecord;

class ArchiveLock {
public:
    // Takes a reference and, when locked is set, the archive lock.
    ArchiveLock(uint32_t handleLow, uint32_t handleHigh, bool locked = true);
    ~ArchiveLock() { Unlock(*this); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Takes a reference on the handle's record and locks it when found; the
    // locked byte is set either way.
    static void Lock(ArchiveLock& guard, uint32_t handleLow, uint32_t handleHigh);
    // Unlocks when locked and holding a record, clears the byte, releases the reference.
    static void Unlock(ArchiveLock& guard);
    // Moves the guard to another handle, locking the new record only when
    // the guard was locked before.
    static void Reset(ArchiveLock& guard, uint32_t handleLow, uint32_t handleHigh);

    // Null when the handle named no archive.
    ArchiveRecord* Record() const { return m_record; }
    // Hands the guard's reference to the caller, who releases it; the guard
    // then holds nothing. Only for a guard that does not hold the lock.
    ArchiveRecord* TakeReference() {
        ArchiveRecord* record = m_locked ? nullptr : m_record;
        if (record != nullptr) {
            m_record = nullptr;
        }
        return record;
    }
    bool IsLocked() const { return m_locked; }

private:
    ArchiveRecord* m_record = nullptr;
    bool m_locked = false;
};
