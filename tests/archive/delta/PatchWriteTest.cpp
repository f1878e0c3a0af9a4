// Patch files written through the library: the header the delta layer puts
// in front of the written patch, the target's block entry, the file read
// back as its target through a chain, refused first writes, and the unused
// tail of the file's place given back.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/ArcFile.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/delta/PatchChainTestSupport.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace DeltaTest {
namespace {

// Writes a patch from kV1 to kV2 with the library's own write calls, then checks the result twice:
// as raw bytes taken from the closed archive, and as a file loaded through a chain. CreateArchive
// stores kept.bin ahead of the patch, so damage to a neighbour shows up. A written file is
// released before its archive is closed, and the archive is closed before anything is read back.
// The looped tests take a new path for each case and close what they opened before the next one
// starts.
constexpr uint32_t kChecksumCRC32 = 1;
constexpr uint32_t kChecksumMD5 = 4;
constexpr uint32_t kExists = 0x80000000;

const Bytes kV1 = FilesTest::Pattern(3000, 7);
// Differs from kV1 in 13 bytes at offset 700 and in length: 3000 bytes grow to 3300, the new ones
// all 0x33. A patch that loses the change or the growth therefore cannot pass. The constants are
// initialized from top to bottom, so kV1, kV2 and kPatch must keep this order.
const Bytes kV2 = [] {
    Bytes v2 = kV1;
    std::memcpy(v2.data() + 700, "written patch", 13);
    v2.resize(3300, 0x33);
    return v2;
}();
const Bytes kPatch = KvTest::BuildChunkedPatch(kV1, kV2);
const Bytes kKept = WriteTest::MixedData(5000, 3);

// Writes the low byte first: the value 8 becomes 08 00 00 00.
void PutWordAt(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

// The stored bytes of a block straight from the archive's file.
Bytes StoredBytes(const std::string& path, const std::string& name, KvTest::FixtureBlockEntry* entryOut) {
    const Bytes whole = WriteTest::FileBytes(path);
    const auto reader = KvTest::ArchiveFixtureReader(whole);
    const auto index = reader.Find(name);
    // A missing name fails the test without ending it; the caller gets no bytes and its entry
    // stays as it was.
    if (!index) {
        ADD_FAILURE() << "no " << name;
        return {};
    }
    const KvTest::FixtureBlockEntry entry = reader.Archive().m_blockTable[*index];
    *entryOut = entry;
    const uint64_t at = reader.Archive().m_base + entry.m_position;
    // Checked before the range is formed, since iterators past the end of the buffer would be
    // undefined.
    if (at + entry.m_storedSize > whole.size()) {
        ADD_FAILURE() << name << " stored past the end";
        return {};
    }
    return Bytes(whole.begin() + long(at), whole.begin() + long(at + entry.m_storedSize));
}

class PatchWriteTest : public PatchChainTest {
protected:
    // The prefix keeps these files apart from the "level" files that WriteLevel puts in the same
    // directory.
    std::string NewPath() { return m_dir / ("written" + std::to_string(m_made++) + ".vsa"); }

    // A new archive holding kKept, open for writing.
    ArchiveHandle CreateArchive(const std::string& path, uint32_t checksumFlags) {
        ArchiveCreateParams params;
        ArchiveHandle archive = 0;
        EXPECT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
        // Set before the first file is added, so kept.bin and the patch are written under the same
        // setting.
        ArcFileSetChecksumFlags(archive, checksumFlags);
        EXPECT_TRUE(AddWhole(archive, "kept.bin", kKept));
        return archive;
    }

    static bool AddWhole(ArchiveHandle archive, const char* name, const Bytes& data) {
        HArcFile* file = nullptr;
        if (!ArcFileCreateFile(archive, name, uint32_t(data.size()), 0, &file)) {
            return false;
        }
        const bool written = ArcFileWriteFile(file, data.data(), uint32_t(data.size()));
        // Released even after a failed write; the result tells of the write alone.
        HArcFile::Release(file);
        return written;
    }

    // Reads the written archive's patched file through the chain: the base
    // archive opened first, then the written one.
    void ExpectReadsAsTarget(const std::string& path) {
        // With no stored bytes given, the level holds kV1 whole, which is what the patch starts
        // from.
        OpenLevel({kV1});
        const ArchiveHandle top = OpenPath(path);
        Bytes out;
        ASSERT_TRUE(Load(top, &out)) << FileLayerTest::AllMessages();
        EXPECT_EQ(out, kV2);
        EXPECT_EQ(WriteTest::LoadThroughLibrary(top, "kept.bin"), kKept);
    }

    // Does the closing part of TearDown in the middle of a test, so one case's archives do not
    // stay open as bases for the next. Clearing the list keeps TearDown from closing them again.
    void CloseOpened() {
        for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
            EXPECT_TRUE(ArcFileCloseArchive(*it));
        }
        m_open.clear();
    }

    int m_made = 0;
};

struct WrittenCase {
    const char* m_label;
    uint32_t m_checksumFlags;
    size_t m_firstWrite;  // 0: the whole patch at once
};

TEST_F(PatchWriteTest, AWrittenPatchClosesWithItsHeaderAndReadsAsItsTarget) {
    const WrittenCase cases[] = {
        {"no attributes", 0, 0},
        {"MD5 attributes", kChecksumMD5, 0},
        {"CRC32 and MD5 attributes", kChecksumCRC32 | kChecksumMD5, 0},
        // The first write holds the "PTCH" and "MD5_" chunks, the rest follows.
        {"written in two steps", kChecksumMD5, 16 + 40 + 5},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.m_label);
        const std::string path = NewPath();
        const ArchiveHandle archive = CreateArchive(path, c.m_checksumFlags);
        HArcFile* file = nullptr;
        // The size announced is the patch's alone. The 28 bytes in front are added by the library
        // and appear in the stored size checked below.
        ASSERT_TRUE(ArcFileCreateFile(archive, kName, uint32_t(kPatch.size()), kCreatePatchFile, &file));
        // In the two-step case the first write is 61 bytes: 16 and 40 for the two leading chunks
        // and 5 of what follows, so the split falls inside the later data.
        const size_t first = c.m_firstWrite ? c.m_firstWrite : kPatch.size();
        ASSERT_TRUE(ArcFileWriteFile(file, kPatch.data(), uint32_t(first)));
        if (first < kPatch.size()) {
            ASSERT_TRUE(ArcFileWriteFile(file, kPatch.data() + first, uint32_t(kPatch.size() - first)));
        }
        HArcFile::Release(file);
        ASSERT_TRUE(ArcFileCloseArchive(archive));

        KvTest::FixtureBlockEntry entry;
        EXPECT_EQ(StoredBytes(path, kName, &entry), KvTest::WrapDeltaHeader(kPatch));
        // The two sizes differ in kind: 3300 is the length after patching, while the stored size
        // counts the header and the patch.
        EXPECT_EQ(entry.m_fileSize, kV2.size());
        EXPECT_EQ(entry.m_storedSize, kPatch.size() + 28);
        EXPECT_EQ(entry.m_flags, kExists | kCreatePatchFile);
        ExpectReadsAsTarget(path);
        if (c.m_checksumFlags & kChecksumMD5) {
            // Found by the target's MD5 and marked as a patch, as a chain
            // step looks for it.
            const auto md5 = KvTest::FixtureMD5(kV2);
            HArcFile* opened = nullptr;
            // The written archive was opened last, so it is at the back of m_open. Without MD5
            // attributes there would be no hash to find the file by, hence the condition.
            ASSERT_EQ(ArcFileOpenFileEx(m_open.back(), kName, md5.data(), 0, &opened, nullptr, -1),
                      kOpenedArchivedFile);
            EXPECT_EQ(HArcFileAccessors::GetDeltaFlag(opened), 1);
            HArcFile::Release(opened);
        }
        CloseOpened();
    }
}

TEST_F(PatchWriteTest, AFirstWriteThatIsNoPatchHeaderFailsAndKeepsTheStoredFiles) {
    // Ends 30 bytes into the 40-byte MD5 chunk.
    Bytes noMD5(kPatch.begin(), kPatch.begin() + 16 + 30);
    Bytes md5PastTheEnd = kPatch;
    // The chunk starts at 16 and its size word follows the 4-byte tag, at 20. Added to 16 in 32
    // bits, this size wraps to 0, so a bounds check on such a sum would let it through.
    PutWordAt(&md5PastTheEnd, 16 + 4, 0xFFFFFFF0u);
    Bytes md5TooShort = kPatch;
    // A size of 8 covers the tag and the size word and leaves no room for a hash.
    PutWordAt(&md5TooShort, 16 + 4, 8);
    const struct {
        const char* m_label;
        Bytes m_bytes;
    } cases[] = {
        {"not a patch", FilesTest::Pattern(400, 9)},
        {"header chunk cut short", Bytes(kPatch.begin(), kPatch.begin() + 10)},
        {"no MD5 chunk", noMD5},
        {"MD5 chunk past the end", md5PastTheEnd},
        {"MD5 chunk below its size", md5TooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_label);
        const std::string path = NewPath();
        const ArchiveHandle archive = CreateArchive(path, kChecksumMD5);
        HArcFile* file = nullptr;
        ASSERT_TRUE(ArcFileCreateFile(archive, kName, uint32_t(c.m_bytes.size()), kCreatePatchFile, &file));
        EXPECT_FALSE(ArcFileWriteFile(file, c.m_bytes.data(), uint32_t(c.m_bytes.size())));
        HArcFile::Release(file);
        // The archive takes further files after the refusal.
        EXPECT_TRUE(AddWhole(archive, "after.bin", kV1));
        ASSERT_TRUE(ArcFileCloseArchive(archive));

        // Checked with the fixture reader as well as the library, so a mistake shared by the
        // library's writing and reading would still show.
        const auto reader = KvTest::ArchiveFixtureReader::FromFile(path);
        EXPECT_EQ(reader.Read("kept.bin"), kKept);
        EXPECT_EQ(reader.Read("after.bin"), kV1);
        const ArchiveHandle reopened = OpenPath(path);
        EXPECT_EQ(WriteTest::LoadThroughLibrary(reopened, "kept.bin"), kKept);
        // None of the refused bytes were stored under the name.
        Bytes out;
        // A load that fails and a load that gives an empty file are both accepted.
        EXPECT_TRUE(!Load(reopened, &out) || out.empty());
        CloseOpened();
    }
}

TEST_F(PatchWriteTest, CloseGivesBackTheUnusedTailOfTheLastPlaceOnly) {
    constexpr uint32_t kSlack = 500;
    for (const bool otherFileBetween : {false, true}) {
        SCOPED_TRACE(otherFileBetween ? "another file placed behind the patch" : "the patch placed last");
        const std::string path = NewPath();
        const ArchiveHandle archive = CreateArchive(path, 0);
        HArcFile* file = nullptr;
        // Created larger than the patch written into it.
        ASSERT_TRUE(
            ArcFileCreateFile(archive, kName, uint32_t(kPatch.size()) + kSlack, kCreatePatchFile, &file));
        ASSERT_TRUE(ArcFileWriteFile(file, kPatch.data(), uint32_t(kPatch.size())));
        // Here after.bin is placed while the patch file is still open, so the 500 spare bytes are
        // already enclosed when the patch is released and must stay. In the other case the release
        // comes first and the next file moves up into them.
        if (otherFileBetween) {
            ASSERT_TRUE(AddWhole(archive, "after.bin", kV1));
        }
        HArcFile::Release(file);
        if (!otherFileBetween) {
            ASSERT_TRUE(AddWhole(archive, "after.bin", kV1));
        }
        ASSERT_TRUE(ArcFileCloseArchive(archive));

        KvTest::FixtureBlockEntry patch;
        KvTest::FixtureBlockEntry after;
        EXPECT_EQ(StoredBytes(path, kName, &patch), KvTest::WrapDeltaHeader(kPatch));
        EXPECT_EQ(StoredBytes(path, "after.bin", &after), kV1);
        // The two ends lie exactly kSlack apart, so the position of after.bin tells whether the
        // tail was given back.
        const uint64_t allocatedEnd = patch.m_position + kPatch.size() + 28 + kSlack;
        const uint64_t usedEnd = patch.m_position + patch.m_storedSize;
        EXPECT_EQ(after.m_position, otherFileBetween ? allocatedEnd : usedEnd);
        ExpectReadsAsTarget(path);
        CloseOpened();
    }
}

TEST_F(PatchWriteTest, APatchIsNotCreatedCompressedOrWithChunkMD5s) {
    const std::string path = NewPath();
    const ArchiveHandle archive = CreateArchive(path, 0);
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileCreateFile(archive, kName, 100, kCreatePatchFile | 0x200, &file));
    EXPECT_EQ(file, nullptr);
    // Refused on its own, without the patch flag.
    EXPECT_FALSE(ArcFileCreateFile(archive, kName, 100, 0x200000, &file));
    ASSERT_TRUE(ArcFileCloseArchive(archive));

    ArchiveCreateParams params;
    params.m_extendedFormat = 1;
    // The archive itself asks for chunks here, so the create call is refused although its own
    // flags are those of a plain patch. CreateArchive takes no such parameters, which is why the
    // archive is made directly.
    params.m_rawChunkRequest = 4096;
    ArchiveHandle chunked = 0;
    const std::string chunkedPath = NewPath();
    ASSERT_TRUE(ArcFileCreateArchive(chunkedPath.c_str(), 0, 0, &chunked, &params));
    EXPECT_FALSE(ArcFileCreateFile(chunked, kName, 100, kCreatePatchFile, &file));
    EXPECT_TRUE(ArcFileCloseArchive(chunked));
}

}  // namespace
}  // namespace DeltaTest
