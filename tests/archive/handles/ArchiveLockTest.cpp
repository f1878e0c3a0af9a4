// The archive lock guard: a reference and the record's lock, a reference
// only, moving to another handle, and handles that name no archive.
#include <thread>

#include "archive/handles/ArchiveLock.h"
#include "tests/archive/handles/HandleTestSupport.h"

namespace {

using namespace HandleTest;

// Checks that the lock guard takes and gives back a reference and, if asked, the record's lock.
// The lock is probed from a second thread, because a try on the thread that already holds it
// wouldn't show what others see. References are read straight from the handle's slot. An open
// archive accounts for one reference and a guard adds another, so the tests expect 2 inside a
// guard's scope and 1 after it.
bool LockedElsewhere(ArchiveRecord* record) {
    bool taken = false;
    std::thread other([&] {
        taken = record->m_lock.try_lock();
        if (taken) {
            record->m_lock.unlock();
        }
    });
    other.join();
    return !taken;
}

// Just the slot part of the handle is used, so the count is that of whatever archive occupies the
// slot now.
int32_t CountOf(ArchiveHandle handle) {
    return GetArchiveLibraryState().m_slots[ArchiveHandleSlotIndex(handle)].m_refCount.load();
}

TEST_F(HandleTableTest, LockHoldsAReferenceAndTheArchiveLock) {
    const ArchiveHandle handle = OpenRecord("lock.vsa", {.commit = CountDeletion});
    {
        ArchiveLock guard(ArchiveHandleLow(handle), ArchiveHandleHigh(handle));
        ASSERT_NE(guard.Record(), nullptr);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_EQ(CountOf(handle), 2);
        EXPECT_TRUE(LockedElsewhere(guard.Record()));
        // The guard's reference keeps the record through a close.
        EXPECT_TRUE(Close(handle));
        EXPECT_EQ(Deletions().load(), 0);
    }
    // The guard's destructor dropped the last reference, and the deletion ran then instead of
    // during the close.
    EXPECT_EQ(Deletions().load(), 1);
}

TEST_F(HandleTableTest, UnlockedGuardOnlyReferences) {
    const ArchiveHandle handle = OpenRecord("ref.vsa");
    {
        ArchiveLock guard(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), false);
        ASSERT_NE(guard.Record(), nullptr);
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_EQ(CountOf(handle), 2);
        EXPECT_FALSE(LockedElsewhere(guard.Record()));
    }
    EXPECT_EQ(CountOf(handle), 1);
    EXPECT_TRUE(Close(handle));
}

TEST_F(HandleTableTest, ResetMovesTheGuardAndKeepsItsLockedState) {
    const ArchiveHandle first = OpenRecord("first.vsa");
    const ArchiveHandle second = OpenRecord("second.vsa");
    for (bool locked : {true, false}) {
        ArchiveLock guard(ArchiveHandleLow(first), ArchiveHandleHigh(first), locked);
        // The plain pointer stays usable after the guard moves on, because the first archive is
        // still open.
        ArchiveRecord* firstRecord = guard.Record();
        ArchiveLock::Reset(guard, ArchiveHandleLow(second), ArchiveHandleHigh(second));
        EXPECT_EQ(guard.Record(), Get(second, false));
        EXPECT_EQ(guard.IsLocked(), locked);
        EXPECT_EQ(LockedElsewhere(guard.Record()), locked);
        EXPECT_FALSE(LockedElsewhere(firstRecord));
        // The move must give back the first archive's reference and take one on the second; a
        // missed release would leave 2 here.
        EXPECT_EQ(CountOf(first), 1);
        EXPECT_EQ(CountOf(second), 2);
    }
    EXPECT_EQ(CountOf(second), 1);
    EXPECT_TRUE(Close(first));
    EXPECT_TRUE(Close(second));
}

TEST_F(HandleTableTest, GuardOnAnUnknownHandleHoldsNothing) {
    // The low word's last byte picks slot 0x34 (52), where this test has opened nothing, so the
    // lookup finds no record.
    ArchiveLock guard(0x1234, 0xFF80, true);
    EXPECT_EQ(guard.Record(), nullptr);
    EXPECT_TRUE(guard.IsLocked()) << "the locked byte is set even without a record";
    ArchiveLock::Unlock(guard);
    EXPECT_FALSE(guard.IsLocked());
    ArchiveLock::Unlock(guard);  // a second unlock does nothing
}

}  // namespace
