// The handle's two words as slot, serial and priority make them, and the
// order that searches over all archives rely on.
#include <gtest/gtest.h>

#include "archive/handles/ArchiveHandle.h"

namespace {

struct HandleCase {
    uint32_t slot;
    uint32_t serial;  // as the counter hands it out
    int32_t priority;
    uint32_t low;
    uint32_t high;
};

TEST(ArchiveHandleTest, WordsFromSlotSerialAndPriority) {
    const HandleCase cases[] = {
        {0, 0x80000000u, 0, 0x00000000u, 0x0000FF80u},  // the first serial: high word's low half 0xFF80
        {5, 0x80000000u, 0, 0x00000005u, 0x0000FF80u},
        {7, 0x80000001u, 3, 0x00000107u, 0x0003FF80u},
        {255, 0x80ABCDEFu, 65535, 0xABCDEFFFu, 0xFFFFFF80u},
        {1, 0xFFFFFFFFu, 1, 0xFFFFFF01u, 0x0001FFFFu},  // the last negative serial
        {2, 0x81000000u, 0, 0x00000002u, 0x0000FF81u},  // bits 24 and up reach the high word
    };
    for (const HandleCase& c : cases) {
        const ArchiveHandle handle = ComputeArchiveHandle(c.slot, static_cast<int32_t>(c.serial), c.priority);
        EXPECT_EQ(ArchiveHandleLow(handle), c.low) << "slot " << c.slot << " serial " << std::hex << c.serial;
        EXPECT_EQ(ArchiveHandleHigh(handle), c.high)
            << "slot " << c.slot << " serial " << std::hex << c.serial;
        EXPECT_EQ(ArchiveHandleSlotIndex(handle), c.slot);
        EXPECT_NE(handle, kNullArchiveHandle);
        EXPECT_EQ(MakeArchiveHandle(c.low, c.high), handle);
    }
}

TEST(ArchiveHandleTest, OrderIsPriorityThenSerial) {
    const int32_t first = static_cast<int32_t>(0x80000010u);
    const int32_t later = static_cast<int32_t>(0x80000011u);
    // A later open of the same priority compares greater, whatever its slot.
    EXPECT_GT(ComputeArchiveHandle(0, later, 4), ComputeArchiveHandle(200, first, 4));
    // A higher priority wins over any serial.
    EXPECT_GT(ComputeArchiveHandle(0, first, 5), ComputeArchiveHandle(255, later, 4));
    // Serials crossing into bits 24 and up still order by serial.
    EXPECT_GT(ComputeArchiveHandle(0, static_cast<int32_t>(0x81000000u), 0),
              ComputeArchiveHandle(0, static_cast<int32_t>(0x80FFFFFFu), 0));
}

TEST(ArchiveHandleTest, PrioritiesThatFitTheField) {
    const struct {
        int32_t priority;
        bool valid;
    } cases[] = {{0, true}, {1, true}, {65535, true}, {65536, false}, {-1, false}, {INT32_MAX, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsArchivePriorityValid(c.priority), c.valid) << c.priority;
    }
}

}  // namespace
