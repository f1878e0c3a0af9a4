// The memory layer: its own zero-filled buffer or the caller's, growth that
// reads as zeros, and the offsets and sizes it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/iolayers/CoreLayers.h"
#include "core/memory/Buffers.h"
#include "tests/core/iostack/IOStackTestSupport.h"

using namespace System_Vessa;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs reads, writes and size changes against a record whose file is a memory buffer. Each test
// calls Open first, which builds the stack, with null for a buffer the layer owns or with a
// HeapBuffer that the test keeps. Later calls go through m_record, and m_memory on the record
// tells whether the layer owns the buffer.
class MemoryFileTest : public ::testing::Test {
protected:
    // Opens [default, memory] over the buffer (null: the layer's own).
    void Open(Korvanta::Util::HeapBuffer* buffer) {
        IORequest open{};
        open.m_buffer = buffer;
        m_record = std::make_unique<KvTest::StackedRecord>(
            std::initializer_list<const IOLayer*>{&MemoryLayer::kTemplate}, open);
        ASSERT_TRUE(m_record->Opened());
    }
    std::unique_ptr<KvTest::StackedRecord> m_record;
};

TEST_F(MemoryFileTest, AnOwnBufferHas32768ZeroBytes) {
    Open(nullptr);
    EXPECT_EQ(m_record->GetSize(), 32768);
    Bytes got;
    // Asking for 40000 bytes succeeds and is cut to the 32768 that exist.
    ASSERT_TRUE(m_record->Read(0, 40000, &got));
    EXPECT_EQ(got, Bytes(32768, 0));
    EXPECT_TRUE(m_record->Record()->m_memory->m_owned);
}

TEST_F(MemoryFileTest, WritesGrowTheFileAndTheGapReadsAsZeros) {
    Open(nullptr);
    ASSERT_TRUE(m_record->SetSize(4));
    // The write ends at 10 + 3 = 13; bytes 4 to 9 were never written and must be zero.
    ASSERT_TRUE(m_record->Write(10, Bytes{1, 2, 3}));
    EXPECT_EQ(m_record->GetSize(), 13);
    Bytes got;
    ASSERT_TRUE(m_record->Read(0, 100, &got));
    EXPECT_EQ(got, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    ASSERT_TRUE(m_record->SetSize(2));
    // Growing back exposes offsets 10 and 11, which held 1 and 2 before the shrink and must now
    // read as zeros.
    ASSERT_TRUE(m_record->SetSize(12));
    ASSERT_TRUE(m_record->Read(0, 100, &got));
    EXPECT_EQ(got, Bytes(12, 0));
    EXPECT_TRUE(m_record->Flush());
}

TEST_F(MemoryFileTest, OffsetsAndSizesOutsideTheBufferAreRefused) {
    Open(nullptr);
    Bytes got;
    // An offset equal to the size is a valid read of nothing; one further is an error.
    EXPECT_TRUE(m_record->Read(32768, 10, &got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(m_record->Read(32769, 10, &got));
    EXPECT_FALSE(m_record->Read(-1, 10, &got));
    EXPECT_FALSE(m_record->Write(-1, Bytes{1}));
    EXPECT_FALSE(m_record->Write(-32768, Bytes(10, 1)));
    // One byte at 2^32 - 1 would end at 2^32, a size that SetSize refuses as well.
    EXPECT_FALSE(m_record->Write((int64_t{1} << 32) - 1, Bytes{1}));
    EXPECT_FALSE(m_record->Write(int64_t{1} << 40, Bytes{1}));
    EXPECT_FALSE(m_record->SetSize(int64_t{1} << 32));
    EXPECT_FALSE(m_record->SetSize(-1));
    EXPECT_EQ(m_record->GetSize(), 32768);
    // SetPosition is not the memory layer's: the default bottom refuses it.
    IORequest position{};
    EXPECT_FALSE(m_record->Run(kIOSetPosition, &position));
}

TEST_F(MemoryFileTest, TheCallersBufferIsUsedAndLeftToTheCaller) {
    Korvanta::Util::HeapBuffer buffer;
    ASSERT_TRUE(buffer.SetSize(4));
    std::memcpy(buffer.Data(), "wxyz", 4);
    Open(&buffer);
    EXPECT_FALSE(m_record->Record()->m_memory->m_owned);
    Bytes got;
    ASSERT_TRUE(m_record->Read(1, 2, &got));
    EXPECT_EQ(got, (Bytes{'x', 'y'}));
    ASSERT_TRUE(m_record->Write(6, Bytes{'!'}));
    // Closed here because the fixture's record outlives this local buffer.
    EXPECT_TRUE(m_record->Close());
    ASSERT_EQ(buffer.Size(), 7u);
    EXPECT_EQ(std::memcmp(buffer.Data(), "wxyz\0\0!", 7), 0);
}

}  // namespace
