// Memory follows the data: an entry that declares far more than its stored
// bytes can expand to is refused before a buffer of the declared size is
// made, whether it is read in part (the one-sector cache) or loaded whole.
// Large files that do expand that far still load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/ArcFile.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;
namespace Flags = FixtureFlags;

// Checks how the open, read and load calls treat entries whose declared size is far above their
// stored size. The tests set m_fileSize apart from the data where they need to, Open writes the
// archive and opens it through the public call, and the results, the error chain and the handler's
// cache are then examined. Open uses one path, sizes.vsa, so an archive must be closed before the
// next round writes its own.
class DeclaredSizeTest : public ArchiveCallTest {
protected:
    ArchiveHandle Open(ArchiveFixtureWriter& writer) {
        const std::string path = m_dir / "sizes.vsa";
        writer.WriteFile(path);
        ArchiveHandle handle = 0;
        // ASSERT needs a function that returns void, so a failed open is recorded and the test
        // carries on with the handle as it stands.
        EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &handle)) << NewestMessage();
        return handle;
    }
};

FixtureFile SingleUnit(const Bytes& data, uint32_t flags, uint32_t declared) {
    FixtureFile file;
    file.m_name = "Data\\unit.bin";
    file.m_data = data;
    file.m_flags = Flags::kCompressed | Flags::kSingleUnit | flags;
    file.m_fileSize = declared;
    return file;
}

TEST_F(DeclaredSizeTest, AUnitThatCannotExpandToItsDeclaredSizeIsRefusedBeforeItsBufferIsMade) {
    struct Case {
        const char* m_what;
        uint32_t m_flags;
        uint32_t m_declared;
    };
    const Case cases[] = {
        {"64 MiB", 0, 64u << 20},
        {"4 GiB", 0, 0xFFFFFF00u},
        {"4 GiB enciphered", Flags::kEnciphered, 0xFFFFFF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        ArchiveFixtureWriter writer;
        writer.AddFile(SingleUnit(Pattern(2000), c.m_flags, c.m_declared));
        const ArchiveHandle archive = Open(writer);
        HArcFile* file = nullptr;
        // Opening succeeds and the declared size is reported as it stands; the refusal comes with
        // the first read.
        ASSERT_EQ(ArcFileOpenFile(archive, "Data\\unit.bin", 0, &file), kOpenedArchivedFile);
        // 64 bits are needed here: 0xFFFFFF00 is 4294967040, which a signed 32-bit size would turn
        // negative.
        EXPECT_EQ(ArcFileGetFileSize(file), int64_t(c.m_declared));
        Bytes part(777);
        uint32_t got = 0;
        EXPECT_FALSE(ArcFileReadFile(file, part.data(), uint32_t(part.size()), &got));
        EXPECT_TRUE(
            ChainHas(ARCFILE_ERROR_FILE_INVALID, "IsExpansionPlausible - Data\\unit.bin sector 0: " +
                                                     std::to_string(file->m_record->m_block.m_storedSize) +
                                                     " stored bytes for " + std::to_string(c.m_declared)))
            << NewestMessage();
        auto* handler = dynamic_cast<System_Vessa::SectorReadHandler*>(file->m_record->m_ioHandler);
        ASSERT_NE(handler, nullptr);
        // The handler is reached through the open file, so its cache is looked at before the
        // release. A null buffer shows that the refusal came before the allocation.
        EXPECT_EQ(handler->Cache().m_buffer, nullptr);
        HArcFile::Release(file);

        // Without this the read's message would be counted with the load's. The count below is
        // compared with a bool, so it must be 1 up to the load limit and 0 beyond it.
        Korvanta::File::SetErrorChain(nullptr);
        void* buffer = nullptr;
        uint32_t size = 0;
        EXPECT_FALSE(ArcFileLoadFile(archive, "Data\\unit.bin", &buffer, &size, 0, 0));
        EXPECT_EQ(buffer, nullptr);
        // Beyond the load limit the size alone refuses it.
        EXPECT_EQ(CountInChain("IsExpansionPlausible - Data\\unit.bin sector 0"),
                  c.m_declared <= kMaxLoadSize);
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
}

TEST_F(DeclaredSizeTest, ASectorFileWhoseTableCannotFitItsStoredBytesIsNotLoaded) {
    FixtureFile file;
    file.m_name = "sectors.bin";
    file.m_data = Pattern(9000);
    file.m_flags = Flags::kCompressed;
    // 64 MiB in 4096-byte sectors is 67108864 / 4096 = 16384, the sector count in the expected
    // message, while the stored form comes from just 9000 bytes.
    file.m_fileSize = 64u << 20;
    ArchiveFixtureWriter writer;
    writer.AddFile(file);
    const ArchiveHandle archive = Open(writer);
    void* buffer = nullptr;
    EXPECT_FALSE(ArcFileLoadFile(archive, "sectors.bin", &buffer, nullptr, 0, 0));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(CountInChain("IsDeclaredSizePlausible - sectors.bin: 16384 sectors in"), 1) << NewestMessage();
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

TEST_F(DeclaredSizeTest, LargeFilesThatExpandThatFarStillLoadAndRead) {
    // Mostly zeros: a unit far above 1 MiB and far above what zero runs give
    // per stored byte, so its method byte is read and deflate's bound holds.
    Bytes data(5u << 20);
    // 4093 is just under the sector size, so each 4096-byte stretch holds at least one marked
    // position. The value follows the offset: 8186 >> 12 gives 1.
    for (size_t i = 0; i < data.size(); i += 4093) {
        data[i] = uint8_t(i >> 12);
    }
    for (const uint32_t flags : {0u, Flags::kEnciphered}) {
        SCOPED_TRACE(flags);
        ArchiveFixtureWriter writer;
        writer.AddFile(SingleUnit(data, flags, uint32_t(data.size())));
        FixtureFile sectors;
        sectors.m_name = "sectors.bin";
        sectors.m_data = data;
        sectors.m_flags = Flags::kCompressed | flags;
        writer.AddFile(sectors);
        const ArchiveHandle archive = Open(writer);
        for (const char* name : {"Data\\unit.bin", "sectors.bin"}) {
            SCOPED_TRACE(name);
            void* buffer = nullptr;
            uint32_t size = 0;
            // One extra byte is asked for. size still gives the file's own length, and the extra
            // byte behind it must be zero.
            ASSERT_TRUE(ArcFileLoadFile(archive, name, &buffer, &size, 1, 0)) << NewestMessage();
            ASSERT_EQ(size, data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), static_cast<uint8_t*>(buffer)));
            EXPECT_EQ(static_cast<uint8_t*>(buffer)[size], 0);
            Korvanta::Memory::Free(buffer);
            HArcFile* file = nullptr;
            ASSERT_EQ(ArcFileOpenFile(archive, name, 0, &file), kOpenedArchivedFile);
            // The offset is 1227895, five bytes before the mark at 1227900, whose value is 299 cut
            // to a byte, 43. The part read is therefore not all zeros.
            HArcFile::Seek(file, 4093 * 300 - 5, 0);
            Bytes part(777);
            uint32_t got = 0;
            ASSERT_TRUE(ArcFileReadFile(file, part.data(), uint32_t(part.size()), &got)) << NewestMessage();
            EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 4093 * 300 - 5));
            HArcFile::Release(file);
        }
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
}

}  // namespace
}  // namespace FilesTest
