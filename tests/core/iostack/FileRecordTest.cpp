// File records and handles: allocation, counted references, the last release
// closing the stack, and what each handle operation answers for an empty
// cell or a record without a stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/IOStack.h"
#include "tests/core/iostack/IOStackTestSupport.h"

using namespace System_Vessa;

namespace {

// Follows a file record from allocation through counted references to its release, and the handle
// that wraps it. A new record starts with a count of 0; each handle or counted slot holds one
// reference, and the release that brings the count back to 0 closes the stack and frees the
// record. Handle calls travel down the record's stack, which in the fixture is a vector-backed
// file that counts closes and logs calls. The fixture owns that stack, so it outlives the record
// and is freed in TearDown.
TEST(FileRecord, NewRecordIsZeroWithChainCompleteSet) {
    FileRecord* record = FileRecord::New();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_refCount.load(), 0);
    EXPECT_EQ(record->m_chainComplete, 1);
    EXPECT_EQ(record->m_repaired, 0);
    EXPECT_EQ(record->m_baseOffset, 0);
    EXPECT_EQ(record->m_position, 0);
    EXPECT_EQ(record->m_stack, nullptr);
    EXPECT_EQ(record->m_name, nullptr);
    // No reference was taken, so the record is freed directly and not by ReleaseRef.
    FileRecord::Free(record);
}

TEST(FileRecord, AllocateKeepsTheNameAndATrailingAreaInOneBlock) {
    FileRecord* record = FileRecord::Allocate("dir\\file.txt", 100);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->m_name, "dir\\file.txt");
    auto* area = static_cast<uint8_t*>(FileRecord::TrailingArea(record));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % alignof(std::max_align_t), 0u);
    EXPECT_GE(area, reinterpret_cast<uint8_t*>(record + 1));
    // The whole area is the record's (the sanitizer checks), and zero.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(area[i], 0);
    }
    // Filling the area and then checking the name and a field again shows that neither overlaps
    // it.
    std::memset(area, 0xAB, 100);
    EXPECT_STREQ(record->m_name, "dir\\file.txt");
    EXPECT_EQ(record->m_chainComplete, 1);
    FileRecord::Free(record);

    FileRecord* unnamed = FileRecord::Allocate(nullptr, 0);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->m_name, "");
    FileRecord::Free(unnamed);
    // The record and name added to this size would wrap around SIZE_MAX, so the call must return
    // null, not a small block.
    EXPECT_EQ(FileRecord::Allocate("x", SIZE_MAX - 8), nullptr);
}

class CountedRecord : public ::testing::Test {
protected:
    void SetUp() override {
        KvTest::UseVectorFile(&m_file);
        const IOLayer* layers[] = {&KvTest::kVectorLayer};
        m_stack = BuildStack(1, layers, 1);
        m_record = FileRecord::New();
        // The record only points at the stack: its last release closes the stack but does not free
        // it.
        m_record->m_stack = &m_stack->m_top;
    }
    void TearDown() override { FreeStack(m_stack); }

    KvTest::VectorFile m_file;
    IOStack* m_stack = nullptr;
    FileRecord* m_record = nullptr;
};

TEST_F(CountedRecord, TheLastReleaseClosesTheStackOnceAndFreesTheRecord) {
    // AddRef and ReleaseRef return the count after the change.
    EXPECT_EQ(FileRecord::AddRef(m_record), 1);
    EXPECT_EQ(FileRecord::AddRef(m_record), 2);
    EXPECT_EQ(FileRecord::ReleaseRef(m_record), 1);
    EXPECT_EQ(m_file.m_closes, 0);
    EXPECT_EQ(FileRecord::ReleaseRef(m_record), 0);
    EXPECT_EQ(m_file.m_closes, 1);
    // The record is gone: the sanitizer reports any later use.
}

TEST_F(CountedRecord, AHandleHoldsOneReferenceAndItsReleaseClosesTheRecord) {
    HArcFile* handle = HArcFile::Make(m_record);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(m_record->m_refCount.load(), 1);
    HArcFile* second = HArcFile::Make(m_record);
    EXPECT_EQ(m_record->m_refCount.load(), 2);
    EXPECT_TRUE(HArcFile::Release(second));
    EXPECT_EQ(m_file.m_closes, 0);
    EXPECT_TRUE(HArcFile::Release(handle));
    EXPECT_EQ(m_file.m_closes, 1);
    EXPECT_TRUE(HArcFile::Release(nullptr));
}

TEST_F(CountedRecord, CountedAssignmentTakesTheNewReferenceFirst) {
    FileRecord* slot = nullptr;
    FileRecord::CopyRef(&slot, m_record);
    EXPECT_EQ(m_record->m_refCount.load(), 1);
    // Assigning the slot to itself must not drop the last reference first.
    AssignFileRecord(&slot, &slot);
    EXPECT_EQ(slot, m_record);
    EXPECT_EQ(m_record->m_refCount.load(), 1);
    EXPECT_EQ(m_file.m_closes, 0);
    FileRecord* empty = nullptr;
    // An empty source only releases, which here drops the last reference and closes the stack.
    AssignFileRecord(&slot, &empty);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(m_file.m_closes, 1);
}

TEST(FileRecord, ARecordWithoutAStackIsFreedWithoutClose) {
    FileRecord* record = FileRecord::New();
    FileRecord::AddRef(record);
    EXPECT_EQ(FileRecord::ReleaseRef(record), 0);
}

TEST(HArcFile, EmptyCellsAndRecordsWithoutAStackAnswerAsDocumented) {
    HArcFile empty{nullptr};
    FileRecord* bare = FileRecord::New();
    // The handle takes the only reference to bare, so releasing it at the end frees the record.
    HArcFile* stackless = HArcFile::Make(bare);
    ASSERT_NE(stackless, nullptr);
    char buffer[8];
    uint32_t got = 99;
    uint64_t offset = 5;
    uint32_t amount = 6;
    struct Case {
        HArcFile* handle;
        bool read, write, flush, setSize, span;
        int64_t size;
    };
    // Without a record, flush and resize succeed and the rest fail; a record without a stack fails
    // them all. The read count stays at 99 because a failed read does not touch it.
    for (const Case& c : {Case{nullptr, false, false, true, true, false, -1},
                          Case{&empty, false, false, true, true, false, -1},
                          Case{stackless, false, false, false, false, false, -1}}) {
        EXPECT_EQ(HArcFile::Read(c.handle, buffer, 0, 8, &got), c.read);
        EXPECT_EQ(got, 99u);
        EXPECT_EQ(HArcFile::Write(c.handle, buffer, 0, 8), c.write);
        EXPECT_EQ(HArcFile::Flush(c.handle), c.flush);
        EXPECT_EQ(HArcFile::GetSize(c.handle), c.size);
        EXPECT_EQ(HArcFile::SetSize(c.handle, 10), c.setSize);
        EXPECT_EQ(HArcFile::GetPhysicalAddressSpan(c.handle, &offset, &amount, true), c.span);
        HArcFile::ReleaseBuffers(c.handle);
    }
    HArcFile::Release(stackless);
}

TEST_F(CountedRecord, HandleOperationsTravelDownTheStack) {
    HArcFile* handle = HArcFile::Make(m_record);
    EXPECT_TRUE(HArcFile::Write(handle, "abcdef", 2, 6));
    // Six bytes from offset 2 end at 8; a read of 8 bytes from offset 3 gets the 5 that remain,
    // starting at b.
    EXPECT_EQ(HArcFile::GetSize(handle), 8);
    char buffer[8] = {};
    uint32_t got = 0;
    EXPECT_TRUE(HArcFile::Read(handle, buffer, 3, 8, &got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, 5), "bcdef");
    EXPECT_TRUE(HArcFile::Read(handle, buffer, 0, 1, nullptr));
    EXPECT_TRUE(HArcFile::SetSize(handle, 4));
    EXPECT_EQ(m_file.m_data.size(), 4u);
    EXPECT_TRUE(HArcFile::Flush(handle));
    // Offsets beyond the signed range never reach the layers.
    size_t calls = m_file.m_calls.size();
    // 2^63 is the first value that no longer fits int64_t; the unchanged call count shows that the
    // refusal comes before any layer runs.
    EXPECT_FALSE(HArcFile::Read(handle, buffer, UINT64_MAX, 1, &got));
    EXPECT_FALSE(HArcFile::Write(handle, buffer, uint64_t{1} << 63, 1));
    EXPECT_FALSE(HArcFile::SetSize(handle, UINT64_MAX));
    EXPECT_EQ(m_file.m_calls.size(), calls);
    HArcFile::Release(handle);
}

TEST_F(CountedRecord, SeekCountsFromTheStartTheCurrentPositionOrTheSize) {
    m_file.m_data.assign(100, 0);
    HArcFile* handle = HArcFile::Make(m_record);
    EXPECT_EQ(HArcFile::Seek(handle, -5, 0), 0);
    EXPECT_EQ(HArcFile::Seek(handle, 30, 0), 30);
    EXPECT_EQ(HArcFile::Seek(handle, 5, 1), 35);
    EXPECT_EQ(HArcFile::Seek(handle, -50, 1), 0);
    EXPECT_EQ(HArcFile::Seek(handle, 0, 2), 100);
    EXPECT_EQ(HArcFile::Seek(handle, -10, 2), 90);
    EXPECT_EQ(m_record->m_position, 90);
    // Origin 9 is none of the three and counts from the start; from the current position it would
    // give 97.
    EXPECT_EQ(HArcFile::Seek(handle, 7, 9), 7);
    // The sum would pass the largest int64_t, so it is held there instead of overflowing.
    EXPECT_EQ(HArcFile::Seek(handle, INT64_MAX, 1), INT64_MAX);
    HArcFile::Release(handle);

    HArcFile empty{nullptr};
    // Without a record the current position counts as -1: 0 - 1 is held at 0, and 10 - 1 gives 9.
    EXPECT_EQ(HArcFile::Seek(&empty, 0, 1), 0);
    EXPECT_EQ(HArcFile::Seek(&empty, 10, 1), 9);
}

}  // namespace
