// Creating archives: the header each parameter set gives, the parameters
// that are refused, the user data layout, and the empty archive a created
// and closed archive is.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/create/ArchiveCreate.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/open/ArchiveOpen.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Creates archives through the library in the test's own directory, inspects them while they are
// open, then closes them and checks the bytes that are left on disk. The handle calls and the
// record behind the handle show the state of the session; the separate fixture reader parses the
// closed file, so a mistake shared by the library's writer and reader would still show. Closing is
// the step that writes the tables back and removes the journal, so checks on the finished archive
// come after it. Refused parameter sets must leave a zero handle and no file.
class CreateArchive : public FilesTest::ArchiveCallTest {
protected:
    // Reports a failed close without ending the test. The test that expects the close to fail
    // calls ArcFileCloseArchive itself.
    void Close(ArchiveHandle archive) {
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
};

// Copies with memcpy because the offset need not be aligned for a uint32_t. The value comes out in
// the byte order of the host, and the caller must make sure that at + 4 lies within the buffer.
uint32_t Word(const Bytes& b, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}

TEST_F(CreateArchive, DefaultsGiveAVersion1HeaderWith4096ByteSectors) {
    const std::string path = m_dir / "a.vsa";
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
    EXPECT_EQ(ArcFileGetHeaderSize(archive), 44u);
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_hashes.size(), 65536u);
    // The pointer taken with GetArchivePtr is given back before the archive is closed; record must
    // not be used after this line.
    EXPECT_TRUE(ReleaseArchivePtr(record));
    // The journal of the first modification lies next to the archive.
    EXPECT_EQ(FileBytes(path + ".writeCacheBackup").size(), 24u + 44u + 16u);
    // Read while the archive is still open: the header is on disk as soon as creation returns, not
    // only after the write-back.
    const Bytes first = FileBytes(path);
    ASSERT_GE(first.size(), 44u);
    EXPECT_EQ(Word(first, 0), 0x1A415356u);
    // The shift counts doublings of 512, so 512 << 3 = 4096.
    EXPECT_EQ(first[14], 3);  // sector shift of 4096
    Close(archive);
    EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
              Korvanta::File::kPathMissing);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(reader.Archive().m_sectorSize, 4096u);
    // The session worked with 65536 slots; the write-back chose a new size from the block count,
    // and one block gives the minimum of 4.
    EXPECT_EQ(reader.Archive().m_hashTable.size(), 4u);  // one block: "(listfile)"
    EXPECT_TRUE(reader.Read("(listfile)").empty());
    EXPECT_TRUE(reader.Listfile().empty());
}

TEST_F(CreateArchive, RefusesSectorSizesThatAreNot512TimesAPowerOfTwoAndSmallRawChunks) {
    struct Refused {
        uint32_t m_sectorSize;
        int32_t m_rawChunk;
        uint32_t m_userData;
    };
    // The first four sizes are not 512 times a power of two: 1000 and 4097 lie between steps, 256
    // and 0 below the first. The last three have a good sector size but a raw chunk under 512,
    // once together with user data.
    for (const Refused& r : {Refused{1000, 0, 0}, Refused{256, 0, 0}, Refused{0, 0, 0}, Refused{4097, 0, 0},
                             Refused{4096, 1, 0}, Refused{4096, 511, 0}, Refused{4096, 300, 100}}) {
        const std::string path = m_dir / "refused.vsa";
        ArchiveCreateParams params;
        params.m_sectorSize = r.m_sectorSize;
        params.m_rawChunkRequest = r.m_rawChunk;
        // Starts at 1 so that the check for 0 below proves that the refused call cleared the
        // handle.
        ArchiveHandle archive = 1;
        EXPECT_FALSE(ArcFileCreateArchive(path.c_str(), 0, r.m_userData, &archive, &params))
            << r.m_sectorSize << " " << r.m_rawChunk;
        EXPECT_EQ(archive, 0u);
        // A refusal may leave neither the archive nor its journal behind. All rounds use the same
        // path, so a leftover from one would also fail the later ones.
        EXPECT_EQ(Korvanta::File::GetPathType(path.c_str()), Korvanta::File::kPathMissing);
        EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
                  Korvanta::File::kPathMissing);
    }
    for (uint32_t size : {512u, 1024u, 16384u, 65536u}) {
        const std::string path = m_dir / ("ok" + std::to_string(size) + ".vsa");
        ArchiveCreateParams params;
        params.m_sectorSize = size;
        // The length gives three full sectors and a tail of 7 bytes, so 512 makes a file of 1543
        // bytes. This runs the sector arithmetic for both whole and partial sectors at each size.
        ASSERT_TRUE(MakeArchive(path, params, {}, 5, {{"f", MixedData(3 * size + 7, size), 0x200}}));
        const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
        EXPECT_EQ(reader.Archive().m_sectorSize, size);
        EXPECT_EQ(reader.Read("f"), MixedData(3 * size + 7, size));
    }
}

TEST_F(CreateArchive, RawChunksGiveAVersion3HeaderWithItsMD5) {
    const std::string path = m_dir / "raw.vsa";
    ArchiveCreateParams params;
    // The raw chunk size is the only parameter changed here, and 512 is the smallest request the
    // tests see accepted; 511 is refused above.
    params.m_rawChunkRequest = 512;
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
    EXPECT_EQ(ArcFileGetHeaderSize(archive), 208u);
    const Bytes header = FileBytes(path);
    ASSERT_GE(header.size(), 208u);
    uint8_t md5[16];
    // The digest covers the first 192 bytes and fills the 16 after them, which ends the header at
    // 208. The digest cannot cover itself, so a change to any earlier header field needs a new
    // digest.
    Korvanta::Hash::MD5Digest(md5, header.data(), 192);
    EXPECT_EQ(std::memcmp(md5, header.data() + 192, 16), 0);
    EXPECT_EQ(Word(header, 108), 512u);
    Close(archive);
}

TEST_F(CreateArchive, UserDataPutsTheHeaderAtTheNextMultipleOf512) {
    // The two sizes sit on either side of a boundary. With 12 bytes in front of the user data, 500
    // + 12 = 512 fits exactly, while 501 + 12 = 513 is rounded up to 1024.
    for (auto [size, base] : {std::pair<uint32_t, uint32_t>{500, 512}, {501, 1024}}) {
        const std::string path = m_dir / ("user" + std::to_string(size) + ".vsa");
        ArchiveHandle archive = 0;
        ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, size, &archive, nullptr));
        int64_t offset = 0;
        EXPECT_TRUE(ArcFileGetBaseOffset(archive, &offset));
        EXPECT_EQ(offset, int64_t(base));
        HArcFile* file = nullptr;
        // One byte more than was reserved at creation is refused, since the archive header already
        // has its place behind the block.
        EXPECT_FALSE(ArcFileCreateArchiveUserData(archive, size + 1, &file));
        HArcFile* created = nullptr;
        ASSERT_TRUE(ArcFileCreateFile(archive, "inside", 5000, 0x200, &created));
        const Bytes data = MixedData(5000, 9);
        ASSERT_TRUE(ArcFileWriteFile(created, data.data(), uint32_t(data.size())));
        // The file handle is released before the archive is closed, so the file is complete when
        // the tables are written.
        EXPECT_TRUE(HArcFile::Release(created));
        Close(archive);
        const Bytes bytes = FileBytes(path);
        EXPECT_EQ(Word(bytes, 0), 0x1B415356u);
        // The word at offset 8 of the leading block holds the distance to the archive header,
        // which a reader follows to find it.
        EXPECT_EQ(Word(bytes, 8), base);
        const KvTest::ArchiveFixtureReader reader(bytes);
        EXPECT_EQ(reader.Archive().m_base, base);
        EXPECT_EQ(reader.Read("inside"), data);
        ArchiveHandle again = 0;
        // The library must also find the header behind the user data when it opens the file
        // afresh, without what the creating session knew.
        ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &again));
        EXPECT_EQ(LoadThroughLibrary(again, "inside"), data);
        Close(again);
    }
}

TEST_F(CreateArchive, ExWithAnEmptyPathPushesNothing) {
    ArchiveCreateRequest request;
    InitArchiveCreateRequest(&request);
    // The request initialiser chooses 16384, unlike the 4096 that a null parameter pointer gives
    // in ArcFileCreateArchive.
    EXPECT_EQ(request.m_createParams.m_sectorSize, 16384u);
    ArchiveHandle archive = 1;
    EXPECT_FALSE(ArcFileCreateArchiveEx("", &archive, &request));
    EXPECT_EQ(archive, 0u);
    // The empty path fails only through the return value and the zeroed handle; no error is added
    // to the chain.
    EXPECT_EQ(Korvanta::File::GetErrorChain(), nullptr);
    const std::string path = m_dir / "ex.vsa";
    // The same request is used again, so the refused call must not have spoiled it.
    ASSERT_TRUE(ArcFileCreateArchiveEx(path.c_str(), &archive, &request));
    EXPECT_EQ(ArcFileGetSectorSize(archive), 16384u);
    Close(archive);
    EXPECT_EQ(KvTest::ArchiveFixtureReader::FromFile(path).Archive().m_sectorSize, 16384u);
}

TEST_F(CreateArchive, AVersion0ArchiveCannotHoldA64BitPosition) {
    const std::string path = m_dir / "v0.vsa";
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    ASSERT_NE(record, nullptr);
    // The archive was created as version 1; the field is lowered in the record because the test
    // needs a version 0 write-back.
    record->m_header.m_formatVersion = 0;
    BlockEntry far{};
    // 1 << 32 is the first position that 32 bits cannot hold. The block is pushed straight into
    // the table, past the reservation check that would otherwise stop it earlier.
    far.m_position = uint64_t(1) << 32;
    far.m_storedSize = 10;
    far.m_fileSize = 10;
    far.m_flags = 0x80000000u;
    record->m_blocks.push_back(far);
    EXPECT_TRUE(ReleaseArchivePtr(record));
    // Capture has to begin before the close, because the message is printed during it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ArcFileCloseArchive(archive));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("*** WriteBlockTable: archive is unable to support 64 bit offsets\n"),
              std::string::npos);
    EXPECT_TRUE(FilesTest::ChainHas(104, "*** WriteBlockTable: archive is unable to support 64 bit offsets"));
    // The failed write-back leaves its journal for the next open.
    EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()), Korvanta::File::kPathFile);
}

}  // namespace
}  // namespace WriteTest
