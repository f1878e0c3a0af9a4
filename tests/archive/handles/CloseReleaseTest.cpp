// Closing and releasing: records outlive their close while referenced, a
// second close is stale, views keep their parents, and a deleting release
// runs the pending commit with the release depth raised.
#include <thread>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveReleaseDepth.h"
#include "tests/archive/handles/HandleTestSupport.h"

namespace {

using namespace HandleTest;

TEST_F(HandleTableTest, CloseWhileAnotherThreadHoldsAReference) {
    const ArchiveHandle handle = OpenRecord("held.vsa", {.commit = CountDeletion});
    ArchiveRecord* held = nullptr;
    std::thread holder([&] { held = Get(handle, true); });
    holder.join();
    ASSERT_NE(held, nullptr);

    EXPECT_TRUE(Close(handle));
    EXPECT_EQ(Deletions().load(), 0);
    // Still reachable through the handle until the holder lets go.
    EXPECT_EQ(Get(handle, false), held);
    EXPECT_EQ(held->m_openCount.load(), 0);

    bool released = false;
    std::thread releaser([&] { released = ReleaseArchivePtr(held); });
    releaser.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(Deletions().load(), 1);
    EXPECT_EQ(Get(handle, false), nullptr);
}

TEST_F(HandleTableTest, SecondCloseIsStaleAndStillReleasesItsReference) {
    const ArchiveHandle handle = OpenRecord("twice.vsa", {.commit = CountDeletion});
    ArchiveRecord* held = Get(handle, true);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(Close(handle));

    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::File::SetLastError(0);
    EXPECT_TRUE(Close(handle)) << "the stale close answers its own release";
    EXPECT_EQ(Korvanta::File::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(ChainCode(), ARCFILE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(ChainMessage(), "ArcFileCloseArchive - Stale Archive Handle - twice.vsa");
    EXPECT_EQ(ChainOrigin(), Korvanta::File::kOriginArchive);
    EXPECT_EQ(Deletions().load(), 0);
    EXPECT_EQ(GetArchiveLibraryState().m_slots[ArchiveHandleSlotIndex(handle)].m_refCount.load(), 1);

    EXPECT_TRUE(ReleaseArchivePtr(held));
    EXPECT_EQ(Deletions().load(), 1);
    // Once deleted the handle is simply unknown.
    EXPECT_FALSE(Close(handle));
    EXPECT_EQ(ChainMessage(), "GetArchivePtr - ARCFILE_ERROR_INVALID_HANDLE");
}

TEST_F(HandleTableTest, ViewKeepsItsParentUntilTheViewIsDeleted) {
    static std::vector<std::string> order;
    order.clear();
    const auto note = [](ArchiveRecord* record) {
        order.push_back(record->m_viewPrefix.empty() ? "parent" : "view");
        return true;
    };
    const ArchiveHandle parent = OpenRecord("root.vsa", {.commit = note});
    const ArchiveHandle view =
        OpenRecord("root.vsa", {.commit = note, .parent = parent, .viewPrefix = "Data\\"});
    ASSERT_NE(view, 0u);

    EXPECT_TRUE(Close(parent));
    EXPECT_TRUE(order.empty());
    ArchiveRecord* parentRecord = Get(parent, false);
    ASSERT_NE(parentRecord, nullptr);
    EXPECT_EQ(parentRecord->m_openCount.load(), 0);

    EXPECT_TRUE(Close(view));
    EXPECT_EQ(order, (std::vector<std::string>{"view", "parent"}));
    EXPECT_EQ(Get(parent, false), nullptr);
}

TEST_F(HandleTableTest, DeletingReleaseAnswersTheCommitAndTheParent) {
    const struct {
        ArchiveCommit parentCommit;
        ArchiveCommit viewCommit;
        bool viewCloseResult;
    } cases[] = {
        {CountDeletion, CountDeletion, true},
        {FailingCommit, CountDeletion, false},  // the parent's failed commit reaches the view's release
        {CountDeletion, FailingCommit, true},   // the parent's release decides for a view
    };
    for (const auto& c : cases) {
        Deletions().store(0);
        const ArchiveHandle parent = OpenRecord("p.vsa", {.commit = c.parentCommit});
        const ArchiveHandle view = OpenRecord("p.vsa", {.commit = c.viewCommit, .parent = parent});
        EXPECT_TRUE(Close(parent));
        EXPECT_EQ(Close(view), c.viewCloseResult);
        EXPECT_EQ(Deletions().load(), 2);
    }
    // Without a parent the commit's result is the release's.
    const ArchiveHandle plain = OpenRecord("f.vsa", {.commit = FailingCommit});
    EXPECT_FALSE(Close(plain));
    EXPECT_EQ(Get(plain, false), nullptr) << "a failed commit still deletes the record";
}

// Run as the pending commit: the deleting thread still reaches its own
// archive; another thread does not, and its attempt leaves no count behind.
struct DepthProbe {
    static inline ArchiveHandle handle = 0;
    static inline int32_t depthInCommit = -1;
    static inline bool ownLookup = false;
    static inline bool ownRelease = false;
    static inline bool otherLookup = true;
    static inline int32_t countAfterOther = 0;

    static bool Commit(ArchiveRecord* record) {
        depthInCommit = GetArchiveReleaseDepth();
        ArchiveRecord* own = Get(handle, true);
        ownLookup = own == record;
        ownRelease = ReleaseArchivePtr(own);
        std::thread other([] { otherLookup = Get(handle, true) != nullptr; });
        other.join();
        countAfterOther = GetArchiveLibraryState().m_slots[ArchiveHandleSlotIndex(handle)].m_refCount.load();
        return true;
    }
};

TEST_F(HandleTableTest, DeletingThreadReachesItsOwnArchiveOnly) {
    DepthProbe::handle = OpenRecord("depth.vsa", {.commit = DepthProbe::Commit});
    EXPECT_EQ(GetArchiveReleaseDepth(), 0);
    EXPECT_TRUE(Close(DepthProbe::handle));
    EXPECT_EQ(GetArchiveReleaseDepth(), 0);
    EXPECT_EQ(DepthProbe::depthInCommit, 1);
    EXPECT_TRUE(DepthProbe::ownLookup);
    EXPECT_TRUE(DepthProbe::ownRelease);
    EXPECT_FALSE(DepthProbe::otherLookup);
    EXPECT_EQ(DepthProbe::countAfterOther, kArchiveSlotMarker);
}

TEST_F(HandleTableTest, ReleaseWithoutAReferenceIsRefused) {
    const ArchiveHandle handle = OpenRecord("r.vsa", {.commit = CountDeletion});
    ASSERT_TRUE(Close(handle));
    ASSERT_EQ(Deletions().load(), 1);

    // The slot is free now: a release through a stale pointer must not delete again.
    // The record is gone, so use a stand-in carrying the old handle.
    ArchiveRecord* standIn = AllocateArchiveRecord();
    standIn->m_handle = handle;
    Korvanta::Vessa::SetLastError(0);
    EXPECT_FALSE(ReleaseArchivePtr(standIn));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(Deletions().load(), 1);
    FreeArchiveRecord(standIn);
    EXPECT_FALSE(ReleaseArchivePtrIfAny(nullptr));
}

}  // namespace
