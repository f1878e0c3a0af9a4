// The plain-file layer and the base-offset layer over real files: opening,
// sizes, reading and writing, positions, flushing and reopening.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/iolayers/CoreLayers.h"
#include "core/iostack/FileRecord.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/core/iostack/IOStackTestSupport.h"
#include "tests/support/TempDir.h"

using namespace System_Vessa;
using Bytes = std::vector<uint8_t>;
namespace File = Korvanta::File;

namespace {

// Opens a ten-byte file through a stack of layers, sends requests through the stack, and checks
// both the answers and the bytes left on disk. The plain-file layer sits at the bottom and the
// base-offset layer, when used, above it, so an offset is shifted before it reaches the file. File
// contents are read back after Close. The last tests reopen a record by its stored path, with the
// file present and with it removed.
Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class FileLayerTest : public ::testing::Test {
protected:
    // Errors are cleared so that a later check of the last error sees only what the test itself
    // caused.
    void SetUp() override {
        KvTest::ClearErrors();
        m_path = m_dir / "data.bin";
        KvTest::WriteText(m_path, "0123456789");
    }
    // The layers are listed from the bottom up. A failed open still returns a record, so callers
    // check Opened() first.
    std::unique_ptr<KvTest::StackedRecord> Open(uint32_t mode, bool baseOffset = true,
                                                const char* name = nullptr, const char* openPath = nullptr) {
        IORequest open{};
        open.m_name = name ? name : m_path.c_str();
        open.m_openPath = openPath;
        open.m_mode = mode;
        if (baseOffset) {
            return std::make_unique<KvTest::StackedRecord>(
                std::initializer_list<const IOLayer*>{&FileLayer::kTemplate, &BaseOffsetLayer::kTemplate},
                open);
        }
        return std::make_unique<KvTest::StackedRecord>(
            std::initializer_list<const IOLayer*>{&FileLayer::kTemplate}, open);
    }

    KvTest::TempDir m_dir;
    std::string m_path;
};

TEST_F(FileLayerTest, OpenTakesTheSizesAnOwnCopyOfThePathAndPositionZero) {
    auto record = Open(File::kModeReadExisting, true, "Logical\\name", m_path.c_str());
    ASSERT_TRUE(record->Opened());
    FileRecord* r = record->Record();
    EXPECT_EQ(r->m_block.m_fileSize, 10u);
    EXPECT_EQ(r->m_block.m_storedSize, 10u);
    ASSERT_NE(r->m_name, nullptr);
    // The name kept is the path that was opened, not the logical name of the request.
    EXPECT_STREQ(r->m_name, m_path.c_str());
    // Compares the pointers: the record owns its copy and does not depend on the caller's string.
    EXPECT_NE(r->m_name, m_path.c_str());
    EXPECT_EQ(r->m_position, 0);
    EXPECT_NE(r->m_fileHandle, nullptr);
    EXPECT_TRUE(record->Close());
    EXPECT_EQ(r->m_fileHandle, nullptr);
    EXPECT_EQ(r->m_name, nullptr);
}

TEST_F(FileLayerTest, AFailedOpenLeavesTheRecordEmpty) {
    // The temporary path lives to the end of this statement, which is enough because the file is
    // opened inside Open.
    auto record = Open(File::kModeReadExisting, true, (m_dir / "missing").c_str());
    EXPECT_FALSE(record->Opened());
    EXPECT_EQ(record->Record()->m_fileHandle, nullptr);
    EXPECT_EQ(record->Record()->m_name, nullptr);
    EXPECT_NE(File::GetLastError(), 0);
}

TEST_F(FileLayerTest, ReadsWritesSizesAndPositionsReachTheFile) {
    // With the create flag cleared, the ten bytes from SetUp survive the open; the reads below
    // rely on them.
    auto record = Open(File::kModeCreateReadWrite & ~File::kOpenCreate);
    ASSERT_TRUE(record->Opened());
    Bytes got;
    ASSERT_TRUE(record->Read(2, 5, &got));
    EXPECT_EQ(got, BytesOf("23456"));
    ASSERT_TRUE(record->Read(8, 5, &got));  // a short read at the end is no failure
    EXPECT_EQ(got, BytesOf("89"));
    ASSERT_TRUE(record->Write(10, BytesOf("AB")));
    EXPECT_EQ(record->GetSize(), 12);
    ASSERT_TRUE(record->SetSize(4));
    EXPECT_EQ(record->GetSize(), 4);
    EXPECT_TRUE(record->Flush());
    IORequest position{};
    position.m_offset = 2;
    ASSERT_TRUE(record->Run(kIOSetPosition, &position));
    // Asks the file handle directly, beneath the layers. The start value of -1 shows a position
    // that was never filled in.
    int64_t at = -1;
    ASSERT_TRUE(File::GetPosition(record->Record()->m_fileHandle, &at));
    EXPECT_EQ(at, 2);
    ASSERT_TRUE(record->Close());
    EXPECT_EQ(KvTest::ReadText(m_path), "0123");
}

TEST_F(FileLayerTest, TheBaseOffsetShiftsEveryOffsetAndTheCallerSeesTheShift) {
    auto record = Open(File::kModeCreateReadWrite & ~File::kOpenCreate);
    ASSERT_TRUE(record->Opened());
    record->Record()->m_baseOffset = 4;
    // 10 bytes in the file less the base of 4.
    EXPECT_EQ(record->GetSize(), 6);
    Bytes buffer(3);
    // Built by hand because the shifted offset is visible only in the request: 1 becomes 5 and
    // stays 5 after the call.
    IORequest read{};
    read.m_buffer = buffer.data();
    read.m_offset = 1;
    read.m_count = 3;
    ASSERT_TRUE(record->Run(kIORead, &read));
    EXPECT_EQ(buffer, BytesOf("567"));
    EXPECT_EQ(read.m_offset, 5);
    ASSERT_TRUE(record->Write(0, BytesOf("ab")));
    // Size 3 seen from above is 4 + 3 = 7 in the file, which cuts "0123ab6789" to "0123ab6".
    ASSERT_TRUE(record->SetSize(3));
    EXPECT_EQ(record->GetSize(), 3);
    ASSERT_TRUE(record->Close());
    EXPECT_EQ(KvTest::ReadText(m_path), "0123ab6");
    // Without the layer the offset is the file's own.
    auto plain = Open(File::kModeReadExisting, false);
    plain->Record()->m_baseOffset = 4;
    Bytes got;
    ASSERT_TRUE(plain->Read(0, 2, &got));
    EXPECT_EQ(got, BytesOf("01"));
    // An offset the base cannot be added to is refused.
    auto shifted = Open(File::kModeReadExisting);
    shifted->Record()->m_baseOffset = INT64_MAX;
    // INT64_MAX + 1 does not fit an int64_t, so the request must fail before a wrapped offset
    // reaches the file.
    EXPECT_FALSE(shifted->Read(1, 2, &got));
}

TEST_F(FileLayerTest, ReopenOpensThePathAgainWithTheSameMode) {
    auto record = Open(File::kModeCreateReadWrite & ~File::kOpenCreate);
    ASSERT_TRUE(record->Opened());
    File::FileHandle* before = record->Record()->m_fileHandle;
    // Copied now, because the old handle must not be read once Reopen has replaced it.
    uint32_t mode = before->m_mode;
    ASSERT_TRUE(FileRecord::Reopen(record->Record()));
    ASSERT_NE(record->Record()->m_fileHandle, nullptr);
    EXPECT_EQ(record->Record()->m_fileHandle->m_mode, mode);
    // The write shows that the new handle is writable and that reopening did not empty the file.
    ASSERT_TRUE(record->Write(0, BytesOf("Z")));
    ASSERT_TRUE(record->Close());
    EXPECT_EQ(KvTest::ReadText(m_path), "Z123456789");
}

TEST_F(FileLayerTest, AFailedReopenLeavesNoClosedHandleBehind) {
    auto record = Open(File::kModeReadExisting);
    ASSERT_TRUE(record->Opened());
    // The open handle keeps working without the name, but opening the path again cannot succeed.
    ASSERT_EQ(unlink(m_path.c_str()), 0);
    EXPECT_FALSE(FileRecord::Reopen(record->Record()));
    EXPECT_EQ(record->Record()->m_fileHandle, nullptr);
    Bytes got;
    EXPECT_FALSE(record->Read(0, 1, &got));
    // Closing the record afterwards touches no freed handle (the sanitizer checks).
    EXPECT_FALSE(record->Close());
}

}  // namespace
