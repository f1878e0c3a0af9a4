// Slot allocation and handle lookup: live, null, stale and reused handles,
// the full table and priorities that do not fit the handle.
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "tests/archive/handles/HandleTestSupport.h"

namespace {

using namespace HandleTest;

// Opens records through the fixture's helper, looks them up by handle and checks the answers
// against the error word, the error chain and the number of deletions. A handle holds the slot
// number in its lowest byte and the priority in the upper half of its high word, so several tests
// take handles apart or alter them. A lookup that takes a reference has to be paired with a
// release, while a plain lookup leaves the count alone and relies on someone else keeping the
// record alive.
TEST_F(HandleTableTest, OpenedRecordIsFoundWithAndWithoutReference) {
    const ArchiveHandle handle = OpenRecord("a.vsa", {.priority = 7, .commit = CountDeletion});
    ASSERT_NE(handle, 0u);
    // With priority 7 the high word lies between 0x0007FF80 and 0x0007FFFF, the lower half coming
    // from the serial.
    EXPECT_EQ(ArchiveHandleHigh(handle) >> 16, 7u);
    EXPECT_GE(ArchiveHandleHigh(handle) & 0xFFFFu, 0xFF80u) << "serials stay negative";

    ArchiveRecord* plain = Get(handle, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_handle, handle);
    EXPECT_EQ(plain->m_openCount.load(), 1);
    ArchiveRecord* referenced = Get(handle, true);
    EXPECT_EQ(referenced, plain);
    EXPECT_TRUE(IsArchiveInUse(plain));

    // The table's reference and ours: releasing ours deletes nothing.
    EXPECT_TRUE(ReleaseArchivePtr(referenced));
    EXPECT_EQ(Deletions().load(), 0);
    EXPECT_TRUE(Close(handle));
    EXPECT_EQ(Deletions().load(), 1);
    EXPECT_EQ(Get(handle, false), nullptr);
}

TEST_F(HandleTableTest, NullHandleGivesNullWithoutAnError) {
    // Zero is not treated as a wrong handle: the lookups and the close below give null or false
    // and leave both the error word and the chain untouched.
    Korvanta::Vessa::SetLastError(0);
    EXPECT_EQ(GetArchivePtr(0, 0, true), nullptr);
    EXPECT_EQ(GetArchivePtr(0, 0, false), nullptr);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), 0);
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
    EXPECT_FALSE(ArcFileCloseArchive(0));
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
}

TEST_F(HandleTableTest, UnknownHandlesAreRefusedWithError6) {
    const ArchiveHandle handle = OpenRecord("b.vsa");
    ASSERT_NE(handle, 0u);
    // Same slot, other words; a free slot; a word of the right handle changed.
    const ArchiveHandle wrong[] = {
        handle ^ (1ull << 8),
        handle ^ (1ull << 40),
        MakeArchiveHandle(
            (ArchiveHandleLow(handle) & ~0xFFu) | ((ArchiveHandleSlotIndex(handle) + 1) & 0xFFu),
            ArchiveHandleHigh(handle)),
    };
    // The first two candidates keep the slot and differ from the real handle in one bit; the third
    // changes only the slot number. A lookup must therefore compare the whole handle and not just
    // find an occupied slot.
    for (ArchiveHandle candidate : wrong) {
        for (bool takeReference : {false, true}) {
            // Cleared for each attempt, so that every refusal has to report its own error.
            Korvanta::Vessa::SetLastError(0);
            Korvanta::File::SetErrorChain(nullptr);
            EXPECT_EQ(Get(candidate, takeReference), nullptr);
            EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
            EXPECT_EQ(ChainCode(), ARCFILE_ERROR_INVALID_HANDLE);
            EXPECT_EQ(ChainMessage(), "GetArchivePtr - ARCFILE_ERROR_INVALID_HANDLE");
            EXPECT_EQ(ChainOrigin(), Korvanta::File::kOriginArchive);
        }
    }
    // The refused lookups must not have disturbed the real archive, which still closes normally.
    EXPECT_TRUE(Close(handle));
}

TEST_F(HandleTableTest, FullTableRefusesTheNextSlotAndKeepsTheOthers) {
    std::vector<ArchiveHandle> handles;
    for (uint32_t i = 0; i < kArchiveSlotCount; ++i) {
        handles.push_back(OpenRecord("full.vsa", {.commit = CountDeletion}));
        ASSERT_NE(handles.back(), 0u) << "slot " << i;
    }
    EXPECT_EQ(CountListed(), kArchiveSlotCount);

    ArchiveRecord* extra = AllocateArchiveRecord();
    ASSERT_NE(extra, nullptr);
    // This record does not come from OpenRecord, so the test gives it a serial itself before
    // asking for a slot.
    extra->m_serial = NextArchiveSerial();
    // A value that no slot number can have, since those fit in a byte; finding it unchanged shows
    // that the failed call wrote nothing.
    uint32_t slot = 1234;
    EXPECT_FALSE(AllocateArchiveSlot(extra, &slot));
    EXPECT_EQ(slot, 1234u);
    EXPECT_EQ(extra->m_handle, 0u);
    // The record never entered the table and has no handle, so it is freed directly and not
    // closed.
    FreeArchiveRecord(extra);

    EXPECT_EQ(CountListed(), kArchiveSlotCount);
    for (ArchiveHandle handle : handles) {
        ASSERT_NE(Get(handle, false), nullptr);
        EXPECT_TRUE(Close(handle));
    }
    EXPECT_EQ(Deletions().load(), static_cast<int>(kArchiveSlotCount));
}

TEST_F(HandleTableTest, PriorityOutsideTheFieldIsRefusedBeforeASlotIsTaken) {
    // The field has 16 bits. Masked instead of refused, 65536 would turn into priority 0 and -1
    // into 65535, both of which look valid.
    for (int32_t priority : {65536, 70000, -1, INT32_MIN}) {
        ArchiveRecord* record = AllocateArchiveRecord();
        ASSERT_NE(record, nullptr);
        record->m_priority = priority;
        record->m_serial = NextArchiveSerial();
        Korvanta::File::SetErrorChain(nullptr);
        uint32_t slot = 0;
        EXPECT_FALSE(AllocateArchiveSlot(record, &slot)) << priority;
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(ChainCode(), ARCFILE_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(record->m_handle, 0u);
        // An empty table after the refusal shows that no slot stayed marked as taken.
        EXPECT_EQ(CountListed(), 0u);
        FreeArchiveRecord(record);
    }
    // The largest priority that fits still opens.
    const ArchiveHandle handle = OpenRecord("top.vsa", {.priority = 65535});
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ArchiveHandleHigh(handle) >> 16, 65535u);
    EXPECT_TRUE(Close(handle));
}

TEST_F(HandleTableTest, HandleOfAReusedSlotIsRefused) {
    const ArchiveHandle old = OpenRecord("old.vsa");
    ASSERT_NE(old, 0u);
    // Worked out from the handle's own bits, so it can still be compared after the archive is
    // gone.
    const uint32_t oldSlot = ArchiveHandleSlotIndex(old);
    ASSERT_TRUE(Close(old));

    // Round-robin allocation reaches the same slot within one turn of the table.
    std::vector<ArchiveHandle> handles;
    ArchiveHandle reuser = 0;
    // The new archives stay open while the loop runs, so each attempt has to take another slot
    // until the old one comes up.
    for (uint32_t i = 0; i < kArchiveSlotCount && reuser == 0; ++i) {
        handles.push_back(OpenRecord("new.vsa", {.commit = CountDeletion}));
        ASSERT_NE(handles.back(), 0u);
        if (ArchiveHandleSlotIndex(handles.back()) == oldSlot) {
            reuser = handles.back();
        }
    }
    ASSERT_NE(reuser, 0u);
    // The slot is the same, so the two handles must differ in their other bits; this is what lets
    // a lookup tell them apart.
    EXPECT_NE(reuser, old);

    EXPECT_EQ(Get(old, true), nullptr);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get(old, false), nullptr);
    EXPECT_FALSE(Close(old));
    // The refused lookups left the new archive's count as it was: one close deletes it.
    EXPECT_EQ(GetArchiveLibraryState().m_slots[oldSlot].m_refCount.load(), 1);
    // Includes the archive in the reused slot, so the deletion count below also shows that the old
    // handle did not keep it alive.
    for (ArchiveHandle handle : handles) {
        EXPECT_TRUE(Close(handle));
    }
    EXPECT_EQ(Deletions().load(), static_cast<int>(handles.size()));
}

TEST_F(HandleTableTest, SerialsAdvanceByOne) {
    const int32_t first = NextArchiveSerial();
    const int32_t second = NextArchiveSerial();
    // Subtracted as unsigned, which is defined even across a wrap: from -1 to 0 this gives 0 -
    // 0xFFFFFFFF = 1.
    EXPECT_EQ(static_cast<uint32_t>(second) - static_cast<uint32_t>(first), 1u);
    EXPECT_LT(first, 0);
}

TEST_F(HandleTableTest, InUseFollowsOpensAndReferences) {
    const ArchiveHandle handle = OpenRecord("use.vsa");
    // This reference is held to the end of the test, which is why the record can still be read
    // after both closes.
    ArchiveRecord* record = Get(handle, true);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(IsArchiveInUse(record));
    // The open count goes from 1 to 2 here, then back to 1 and 0 with the two closes.
    NoteArchiveOpen(record, true);  // a second open with its own reference
    EXPECT_EQ(record->m_openCount.load(), 2);
    EXPECT_TRUE(CloseArchiveRecord(record));
    EXPECT_EQ(record->m_openCount.load(), 1);
    EXPECT_TRUE(Close(handle));
    // Closed and no longer open, but still referenced by us.
    EXPECT_EQ(record->m_openCount.load(), 0);
    EXPECT_TRUE(IsArchiveInUse(record));
    // The last reference goes here, so the record must not be touched afterwards.
    EXPECT_TRUE(ReleaseArchivePtr(record));
}

}  // namespace
