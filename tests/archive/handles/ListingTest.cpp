// Searches over the whole table: the sorted list of open handles, the handle
// below a given one, and archives found by name and view prefix.
#include <algorithm>
#include <functional>
#include <vector>

#include "tests/archive/handles/HandleTestSupport.h"

namespace {

using namespace HandleTest;

// Fixture that keeps each handle it opens, so a test can leave its archives open and still meet
// the base fixture's demand for an empty table.
class ListingTest : public HandleTableTest {
protected:
    // The closes must come before the base TearDown, which fails the test on a busy slot. A test
    // that closes a handle itself has to take it out of m_open, or it would be closed twice.
    void TearDown() override {
        for (ArchiveHandle handle : m_open) {
            Close(handle);
        }
        HandleTableTest::TearDown();
    }
    ArchiveHandle Open(const char* name, int32_t priority, const char* prefix = "") {
        m_open.push_back(OpenRecord(name, {.priority = priority, .viewPrefix = prefix}));
        return m_open.back();
    }
    std::vector<ArchiveHandle> m_open;
};

TEST_F(ListingTest, ListAnswersTheNumberCopiedInDescendingOrder) {
    const ArchiveHandle low1 = Open("a", 1);
    const ArchiveHandle high = Open("b", 9);
    const ArchiveHandle low2 = Open("c", 1);  // same priority, opened later
    const ArchiveHandle zero = Open("d", 0);

    ArchiveHandle handles[kArchiveSlotCount] = {};
    ASSERT_EQ(ListOpenArchives(handles, kArchiveSlotCount), 4u);
    // Priority decides first and the later open wins a tie: 9 leads, then the two of priority 1
    // with low2 before low1, then 0.
    EXPECT_EQ(std::vector<ArchiveHandle>(handles, handles + 4),
              (std::vector<ArchiveHandle>{high, low2, low1, zero}));

    // A null array or a capacity of 0 copies nothing, and 5 is more than the 4 open archives, so 4
    // are copied.
    const struct {
        ArchiveHandle* array;
        uint32_t capacity;
        uint32_t copied;
    } cases[] = {{nullptr, 256, 0}, {handles, 0, 0}, {handles, 2, 2}, {handles, 4, 4}, {handles, 5, 4}};
    for (const auto& c : cases) {
        // Cleared on every pass, because the check of the element after the last copied one relies
        // on it being 0 beforehand.
        std::fill(std::begin(handles), std::end(handles), 0);
        EXPECT_EQ(ListOpenArchives(c.array, c.capacity), c.copied) << c.capacity;
        if (c.array != nullptr) {
            EXPECT_TRUE(std::is_sorted(handles, handles + c.copied, std::greater<ArchiveHandle>()));
            EXPECT_EQ(handles[c.copied], 0u) << "nothing written past what was copied";
        }
    }
}

TEST_F(ListingTest, ClosedButReferencedArchivesStayListed) {
    const ArchiveHandle handle = Open("held", 2);
    // This second reference outlives Close, which gives up only the open's own, so the record
    // stays listed until ReleaseArchivePtr.
    ArchiveRecord* record = Get(handle, true);
    ASSERT_TRUE(Close(handle));
    m_open.clear();
    EXPECT_EQ(CountListed(), 1u);
    ReleaseArchivePtr(record);
    EXPECT_EQ(CountListed(), 0u);
}

TEST_F(ListingTest, PreviousHandleIsTheLargestBelow) {
    const ArchiveHandle a = Open("a", 1);
    const ArchiveHandle b = Open("b", 1);
    const ArchiveHandle c = Open("c", 5);
    // Starting from 0 and feeding each answer back walks c, b, a and ends at 0. The given value
    // need not be an open handle, as c + 1 and ~0 show.
    const struct {
        ArchiveHandle given;
        ArchiveHandle previous;
    } cases[] = {{0, c}, {c, b}, {b, a}, {a, 0}, {c + 1, c}, {~0ull, c}};
    for (const auto& x : cases) {
        EXPECT_EQ(FindPreviousArchiveHandle(ArchiveHandleLow(x.given), ArchiveHandleHigh(x.given)),
                  x.previous);
    }
}

TEST_F(ListingTest, FindByNameComparesNameAndPrefixWithoutCase) {
    const ArchiveHandle whole = Open("Installer Tome 1.VSA", 0);
    const ArchiveHandle view = Open("Installer Tome 1.VSA", 0, "Data\\");
    // A null prefix and an empty one both find the archive without a view prefix. "Data" finds
    // nothing because the whole prefix has to match, with its backslash.
    const struct {
        const char* name;
        const char* prefix;
        ArchiveHandle found;
    } cases[] = {
        {"installer tome 1.vsa", nullptr, whole}, {"INSTALLER TOME 1.VSA", "", whole},
        {"Installer Tome 1.VSA", "data\\", view}, {"Installer Tome 1.VSA", "Data", 0},
        {"Installer Tome 2.VSA", nullptr, 0},     {nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindArchiveByName(c.name, c.prefix), c.found)
            << (c.name ? c.name : "(null)") << " / " << (c.prefix ? c.prefix : "(null)");
    }
    EXPECT_EQ(FindArchiveByName("installer tome 1.vsa"), whole);
}

}  // namespace
