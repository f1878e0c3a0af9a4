// The creators of plain-file, memory-file and sub-range records, on real
// files in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"
#include "core/memory/Buffers.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/core/iostack/IOStackTestSupport.h"
#include "tests/support/TempDir.h"

using namespace System_Vessa;

namespace {

// Sizes the string from GetSize, reads from offset 0 and trims to the count the read reported, so
// a short read shows up as shorter text. A size of zero or less skips the read and gives an empty
// string. A failed read gives marker text, which makes the caller's comparison fail with a
// readable message.
std::string ReadAll(HArcFile* handle) {
    int64_t size = HArcFile::GetSize(handle);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    uint32_t got = 0;
    if (size > 0 && !HArcFile::Read(handle, text.data(), 0, static_cast<uint32_t>(size), &got)) {
        return "<read failed>";
    }
    text.resize(got);
    return text;
}

class RecordCreators : public ::testing::Test {
protected:
    void SetUp() override { KvTest::ClearErrors(); }
    // The test framework builds a new fixture object for each test, so each has its own folder
    // object and starts without the files of another.
    KvTest::TempDir m_dir;
};

TEST_F(RecordCreators, CreateFileHandleCreatesOrTruncatesOnlyWhenAsked) {
    const std::string path = m_dir / "new.bin";
    HArcFile* handle = reinterpret_cast<HArcFile*>(1);
    ASSERT_TRUE(CreateFileHandle(path.c_str(), 0, &handle));
    ASSERT_NE(handle, nullptr);
    // A count of 1 means the creator kept no extra reference of its own.
    EXPECT_EQ(handle->m_record->m_refCount.load(), 1);
    EXPECT_STREQ(handle->m_record->m_name, path.c_str());
    EXPECT_EQ(handle->m_record->m_stack->m_flags, 0x8001u);
    EXPECT_TRUE(HArcFile::Write(handle, "hello", 0, 5));
    // The handle is released before the file is read back by path, so the text check sees what is
    // left once the record is done with.
    HArcFile::Release(handle);
    EXPECT_EQ(KvTest::ReadText(path), "hello");

    // Without creator flag 1 an existing file is refused.
    handle = reinterpret_cast<HArcFile*>(1);
    // The handle was preset to 1, so the null check below passes only if the failing call itself
    // clears the out parameter.
    EXPECT_FALSE(CreateFileHandle(path.c_str(), 0, &handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(KvTest::ReadText(path), "hello");

    // With the truncate flag the same call succeeds on the existing file, and the five bytes of
    // "hello" are gone at once: the size is 0 before anything is written.
    ASSERT_TRUE(CreateFileHandle(path.c_str(), kCreatorTruncate, &handle));
    EXPECT_EQ(HArcFile::GetSize(handle), 0);
    HArcFile::Release(handle);
    EXPECT_EQ(KvTest::ReadText(path), "");
}

TEST_F(RecordCreators, TheLockedFlagAddsTheLockingLayerAndItsMutex) {
    HArcFile* handle = nullptr;
    ASSERT_TRUE(CreateFileHandle((m_dir / "locked").c_str(), kCreatorLocked, &handle));
    // This is the unlocked stack's 0x8001 with 0x10 added, the bit that the locking layer brings
    // to the top node.
    EXPECT_EQ(handle->m_record->m_stack->m_flags, 0x8011u);
    EXPECT_NE(handle->m_record->m_lock, nullptr);
    EXPECT_TRUE(HArcFile::Write(handle, "xy", 0, 2));
    EXPECT_EQ(HArcFile::GetSize(handle), 2);
    HArcFile::Release(handle);
}

TEST_F(RecordCreators, OpenFileHandleOpensReadOnlyOrReadWriteAtTheEnd) {
    const std::string path = m_dir / "data.txt";
    HArcFile* handle = reinterpret_cast<HArcFile*>(1);
    // Read-only opens never create.
    EXPECT_FALSE(OpenFileHandle(path.c_str(), 0, nullptr, &handle));
    EXPECT_EQ(handle, nullptr);
    // A refused open must not leave an empty file behind either.
    EXPECT_FALSE(KvTest::Exists(path));

    KvTest::WriteText(path, "0123456789");
    ASSERT_TRUE(OpenFileHandle(path.c_str(), 0, nullptr, &handle));
    // A plain file has one length, so both sizes come out as the 10 characters just written.
    EXPECT_EQ(handle->m_record->m_block.m_fileSize, 10u);
    EXPECT_EQ(handle->m_record->m_block.m_storedSize, 10u);
    EXPECT_EQ(ReadAll(handle), "0123456789");
    // The read-only handle refuses the write. The final text of this test still begins with 0, so
    // the x never reached the file.
    EXPECT_FALSE(HArcFile::Write(handle, "x", 0, 1));
    HArcFile::Release(handle);

    ASSERT_TRUE(OpenFileHandle(path.c_str(), kCreatorReadWrite, nullptr, &handle));
    int64_t position = -1;
    // Asks the underlying file handle, below the layers, where it stands. The preset -1 makes sure
    // the 10 comes from the call; it equals the file's length, so the open moved to the end.
    ASSERT_TRUE(Korvanta::File::GetPosition(handle->m_record->m_fileHandle, &position));
    EXPECT_EQ(position, 10);
    // Offset 10 is just past the last byte, so the write extends the file from 10 to 12 bytes
    // instead of overwriting.
    EXPECT_TRUE(HArcFile::Write(handle, "AB", 10, 2));
    HArcFile::Release(handle);
    EXPECT_EQ(KvTest::ReadText(path), "0123456789AB");
}

TEST_F(RecordCreators, TheOpenPathIsOpenedInPlaceOfTheName) {
    const std::string real = m_dir / "real.txt";
    KvTest::WriteText(real, "real");
    HArcFile* handle = nullptr;
    // No file exists under the logical name, so the open can succeed only through the third
    // argument. The record also takes that path as its name.
    ASSERT_TRUE(OpenFileHandle("Data\\logical.txt", 0, real.c_str(), &handle));
    EXPECT_STREQ(handle->m_record->m_name, real.c_str());
    EXPECT_EQ(ReadAll(handle), "real");
    HArcFile::Release(handle);
}

TEST_F(RecordCreators, CreatorFlagsChooseTheLayers) {
    const std::string path = m_dir / "layers";
    KvTest::WriteText(path, "abc");
    struct Case {
        uint32_t creatorFlags;
        uint32_t stackFlags;  // the top node's: the empty layer and 0x80 alone add no flag
        bool alignment;
    };
    // The flags add up by layer: verified brings 0x180 to the basic 0x8001, giving 0x8181, and
    // locked brings another 0x10, giving 0x8191. Read-write access changes nothing in the sum.
    for (const Case& c : {Case{0, 0x8001, false}, Case{kCreatorLocked, 0x8011, false},
                          Case{kCreatorNoCache, 0x8001, false}, Case{kCreatorVerified, 0x8181, true},
                          Case{kCreatorVerified | kCreatorLocked | kCreatorReadWrite, 0x8191, true}}) {
        // All cases share the same check lines, so the trace tells which creator flags a failure
        // belongs to.
        SCOPED_TRACE(c.creatorFlags);
        HArcFile* handle = nullptr;
        ASSERT_TRUE(OpenFileHandle(path.c_str(), c.creatorFlags, nullptr, &handle));
        EXPECT_EQ(handle->m_record->m_stack->m_flags, c.stackFlags);
        EXPECT_EQ(handle->m_record->m_alignment != nullptr, c.alignment);
        // Whatever layers are stacked, the bytes that come out must be the same.
        EXPECT_EQ(ReadAll(handle), "abc");
        HArcFile::Release(handle);
    }
}

// The setter's callback receives just the code, so it passes it to the test through this global.
int32_t g_archiveError = 0;
void NoteArchiveError(int32_t code) {
    g_archiveError = code;
}

TEST_F(RecordCreators, CreateFileHandleWithDirectoryMakesTheFoldersOrReports1006) {
    // The setter outlives the handle calls, so the test takes its callback out again at the end.
    SetArchiveErrorSetter(NoteArchiveError);
    const std::string path = m_dir / "a/b/c/file.bin";
    HArcFile* handle = nullptr;
    ASSERT_TRUE(CreateFileHandleWithDirectory(path.c_str(), 0, &handle));
    EXPECT_TRUE(HArcFile::Write(handle, "z", 0, 1));
    HArcFile::Release(handle);
    EXPECT_EQ(KvTest::ReadText(path), "z");
    EXPECT_EQ(g_archiveError, 0);

    handle = reinterpret_cast<HArcFile*>(1);
    // The file now exists and truncation was not asked for, so the call fails although the folders
    // are there. The failure is reported through the setter as well as by the return value.
    EXPECT_FALSE(CreateFileHandleWithDirectory(path.c_str(), 0, &handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(g_archiveError, kArchiveErrorFileInvalid);
    SetArchiveErrorSetter(nullptr);
}

TEST_F(RecordCreators, AMemoryFileStartsWith32768ZeroBytesOfItsOwn) {
    HArcFile* handle = nullptr;
    // With a null buffer the record supplies its own storage, which is already full size and
    // readable before any write.
    ASSERT_TRUE(CreateMemoryFileHandle(&handle, nullptr));
    EXPECT_EQ(HArcFile::GetSize(handle), 32768);
    EXPECT_EQ(ReadAll(handle), std::string(32768, '\0'));
    HArcFile::Release(handle);
}

TEST_F(RecordCreators, AMemoryFileOverTheCallersBufferLeavesItToTheCaller) {
    Korvanta::Util::HeapBuffer buffer;
    ASSERT_TRUE(buffer.SetSize(3));
    std::memcpy(buffer.Data(), "abc", 3);
    HArcFile* handle = nullptr;
    ASSERT_TRUE(CreateMemoryFileHandle(&handle, &buffer));
    EXPECT_EQ(ReadAll(handle), "abc");
    // Two bytes at offset 2 replace the c and add one more, so the caller's buffer has to grow
    // from 3 to 4 bytes.
    EXPECT_TRUE(HArcFile::Write(handle, "XY", 2, 2));
    HArcFile::Release(handle);
    // Checked after the release on purpose: the buffer must still be usable and hold the written
    // bytes.
    ASSERT_EQ(buffer.Size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), 4), "abXY");
}

// A chunk-validation stand-in whose Open notes the request and fails for mode 0xBAD.
struct SubRangeOpen {
    FileRecord* parent = nullptr;
    uint32_t count = 0;
    uint32_t mode = 0;
    int opens = 0;
    int closes = 0;
} g_subRange;

bool SubRangeOpenOp(const IOLayer*, IORequest* request) {
    // The request is noted before the result is decided, so a refused open is recorded too.
    ++g_subRange.opens;
    g_subRange.parent = request->m_parent;
    g_subRange.count = request->m_count;
    g_subRange.mode = request->m_mode;
    return request->m_mode != 0xBAD;
}

bool SubRangeCloseOp(const IOLayer*, IORequest*) {
    ++g_subRange.closes;
    return true;
}

// clang-format off
const IOLayer kSubRangeStandIn = MakeIOLayer(kLayerChunkValidation, {
    {kIOOpen, SubRangeOpenOp},
    {kIOClose, SubRangeCloseOp},
});
// clang-format on

TEST_F(RecordCreators, OpenSubRangeHandleAnswersARecordThatCarriesItsReference) {
    RegisterArchiveLayer(ArchiveLayer::kChunkValidation, &kSubRangeStandIn);
    // Clears the counts, which would otherwise carry over when the test is repeated in one
    // process.
    g_subRange = {};
    FileRecord* parent = FileRecord::New();
    FileRecord* out = reinterpret_cast<FileRecord*>(1);
    ASSERT_TRUE(OpenSubRangeHandle(parent, 16384, 4, &out));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(g_subRange.parent, parent);
    EXPECT_EQ(g_subRange.count, 16384u);
    EXPECT_EQ(g_subRange.mode, 4u);
    EXPECT_EQ(out->m_refCount.load(), 1);
    // A holder's counted copy keeps it alive past the caller's release.
    FileRecord* holder = nullptr;
    // The copy raises the count from 1 to 2. The first release therefore answers 1 and closes
    // nothing; the second answers 0 and runs the layer's Close exactly once.
    FileRecord::CopyRef(&holder, out);
    EXPECT_EQ(FileRecord::ReleaseRef(out), 1);
    EXPECT_EQ(g_subRange.closes, 0);
    EXPECT_EQ(FileRecord::ReleaseRef(holder), 0);
    EXPECT_EQ(g_subRange.closes, 1);

    out = reinterpret_cast<FileRecord*>(1);
    // A failed open clears the out pointer and runs no Close: the count stays at the 1 left by the
    // earlier record.
    EXPECT_FALSE(OpenSubRangeHandle(parent, 16384, 0xBAD, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_subRange.closes, 1);
    FileRecord::Free(parent);
    RegisterArchiveLayer(ArchiveLayer::kChunkValidation, nullptr);
}

}  // namespace
