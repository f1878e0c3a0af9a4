// A lookup that adds its 1 to a slot at a bad moment (the slot freed, being
// deleted, or its record let go of by everyone else meanwhile) takes it back
// later. These place such an increment by hand where a race would put it.
#include "archive/handles/ArchiveSlotOps.h"
#include "tests/archive/handles/HandleTestSupport.h"

namespace {

using namespace HandleTest;

ArchiveHandleSlot& SlotOf(ArchiveHandle handle) {
    return GetArchiveLibraryState().m_slots[ArchiveHandleSlotIndex(handle)];
}

TEST_F(HandleTableTest, IncrementOnAFreedSlotIsTakenBack) {
    const ArchiveHandle handle = OpenRecord("freed.vsa");
    ArchiveHandleSlot& slot = SlotOf(handle);
    ASSERT_TRUE(Close(handle));
    slot.m_refCount.fetch_add(1);
    // While the increment is in, the slot cannot be claimed.
    EXPECT_EQ(slot.m_refCount.load(), 1);
    ArchiveSlots::UndoReference(slot);
    EXPECT_EQ(slot.m_refCount.load(), 0);
}

TEST_F(HandleTableTest, IncrementThatOutlivesEveryOtherReferenceDeletesTheRecord) {
    const ArchiveHandle handle = OpenRecord("last.vsa", {.commit = CountDeletion});
    ArchiveHandleSlot& slot = SlotOf(handle);
    slot.m_refCount.fetch_add(1);
    ASSERT_TRUE(Close(handle));
    EXPECT_EQ(Deletions().load(), 0) << "the stray increment still counts as a reference";
    ArchiveSlots::UndoReference(slot);
    EXPECT_EQ(Deletions().load(), 1);
    EXPECT_EQ(slot.m_refCount.load(), 0);
    EXPECT_EQ(Get(handle, false), nullptr);
}

// Run as the pending commit: an increment that lands while the slot carries
// the deletion marker and is taken back only after the deletion finished.
struct LateUndo {
    static inline ArchiveHandleSlot* slot = nullptr;
    static bool Commit(ArchiveRecord*) {
        slot->m_refCount.fetch_add(1);
        return true;
    }
};

TEST_F(HandleTableTest, IncrementDuringDeletionSurvivesTheSlotBeingFreed) {
    const ArchiveHandle handle = OpenRecord("late.vsa", {.commit = LateUndo::Commit});
    LateUndo::slot = &SlotOf(handle);
    ASSERT_TRUE(Close(handle));
    EXPECT_EQ(LateUndo::slot->m_record.load(), nullptr);
    EXPECT_EQ(LateUndo::slot->m_handle.load(), 0u);
    EXPECT_EQ(LateUndo::slot->m_refCount.load(), 1) << "leaving deletion keeps the stray increment";
    ArchiveSlots::UndoReference(*LateUndo::slot);
    EXPECT_EQ(LateUndo::slot->m_refCount.load(), 0);
}

}  // namespace
