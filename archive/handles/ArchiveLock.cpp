// The archive lock guard over GetArchivePtr and the record's mutex.
#include "archive/handles/ArchiveLock.h"

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"

// Ties a record reference, and optionally the record's mutex, to the guard's lifetime. Lock and
// Reset call Unlock first, so a guard holds at most one record. The mutex lives inside the record,
// so it is unlocked before the reference is released.
ArchiveLock::ArchiveLock(uint32_t handleLow, uint32_t handleHigh, bool locked) {
    if (locked) {
        Lock(*this, handleLow, handleHigh);
    } else {
        m_record = GetArchivePtr(handleLow, handleHigh, true);
    }
}

void ArchiveLock::Lock(ArchiveLock& guard, uint32_t handleLow, uint32_t handleHigh) {
    Unlock(guard);
    guard.m_record = GetArchivePtr(handleLow, handleHigh, true);
    if (guard.m_record != nullptr) {
        guard.m_record->m_lock.lock();
    }
    // Set even without a record, so a later Reset to a valid handle still locks.
    guard.m_locked = true;
}

void ArchiveLock::Unlock(ArchiveLock& guard) {
    if (guard.m_locked && guard.m_record != nullptr) {
        guard.m_record->m_lock.unlock();
    }
    guard.m_locked = false;
    ReleaseArchivePtrIfAny(guard.m_record);
    guard.m_record = nullptr;
}

void ArchiveLock::Reset(ArchiveLock& guard, uint32_t handleLow, uint32_t handleHigh) {
    // Saved first because Unlock clears it.
    const bool wasLocked = guard.m_locked;
    Unlock(guard);
    if (wasLocked) {
        Lock(guard, handleLow, handleHigh);
    } else {
        guard.m_record = GetArchivePtr(handleLow, handleHigh, true);
    }
}
