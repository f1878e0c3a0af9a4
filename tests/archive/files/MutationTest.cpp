// A mutation loop over valid archives with sectored files: whatever bytes
// are spoiled (header, tables, sector offset tables, units), opening,
// reading and loading fail or succeed but never crash or touch memory
// outside their buffers (the sanitizers watch).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;

// Damages valid archives at random places and runs the whole reading path over each result. For
// two archive layouts the test builds one good image, then in each round copies it, changes a few
// bytes, sometimes cuts it short, writes it out and hands it to the reading helper. That helper
// loads and opens every expected name and ignores failures, since either outcome is acceptable.
// What must hold is that a read never reports more than the buffer's size and that each round ends
// with every archive slot free.
void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void ReadEverything(const std::string& path, uint32_t flags, const std::vector<NamedFile>& files) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, flags, &archive)) {
        return;
    }
    // 5000 bytes exceed one 4096-byte sector, so a full read from offset 4000 covers 4000 to 8999
    // and touches three sectors.
    Bytes buffer(5000);
    for (const NamedFile& named : files) {
        void* loaded = nullptr;
        uint32_t size = 0;
        if (ArcFileLoadFile(archive, named.m_name.c_str(), &loaded, &size, 1, 0)) {
            Korvanta::Memory::Free(loaded);
        }
        HArcFile* file = nullptr;
        if (ArcFileOpenFile(archive, named.m_name.c_str(), 0, &file) != kOpenedNothing) {
            // A tail read, then the middle and head: each in its own window.
            for (int64_t at : {int64_t(-100), int64_t(4000), int64_t(0)}) {
                // Negative offsets count from the end (origin 2), the others from the start
                // (origin 0). For files shorter than 100 bytes the first seek aims before the
                // start, which is one more case the reader has to survive.
                HArcFile::Seek(file, at, at < 0 ? 2 : 0);
                // Starting at zero keeps the check below meaningful when the read fails without
                // setting the count.
                uint32_t got = 0;
                ArcFileReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
                EXPECT_LE(got, buffer.size());
            }
            HArcFile::Release(file);
        }
    }
    ArcFileCloseArchive(archive);
}

struct Variant {
    uint16_t m_version;
    uint32_t m_rawChunkSize;
    bool m_extended;
    uint32_t m_openFlags;
};

TEST_F(ArchiveCallTest, MutatedArchivesNeverCrashTheReader) {
    for (const Variant& variant : {Variant{1, 0, false, 0}, Variant{3, 4096, true, kOpenExtendedTables}}) {
        ArchiveFixtureWriter writer;
        writer.SetFormatVersion(variant.m_version);
        writer.SetRawChunkSize(variant.m_rawChunkSize);
        writer.SetExtendedTables(variant.m_extended);
        writer.SetCompressTables(true);
        const std::vector<NamedFile> files = AddEveryKind(writer);
        const Bytes original = writer.Build();
        const FixtureLayout& layout = writer.Layout();
        // Places worth spoiling: the header, the tables and each file's
        // first bytes, where the sector offset tables lie.
        std::vector<uint64_t> hotSpots = {layout.m_archiveOffset,
                                          layout.m_archiveOffset + layout.m_hashTablePosition,
                                          layout.m_archiveOffset + layout.m_blockTablePosition};
        for (const FixtureBlockEntry& block : layout.m_blockTable) {
            hotSpots.push_back(layout.m_archiveOffset + block.m_position);
        }
        // The seed is fixed for each variant, so a failing round number can be reached again by
        // rerunning the test.
        std::mt19937 random(20261221u + variant.m_version);
        const std::string path = m_dir / "mutated.vsa";
        for (int round = 0; round < 150; ++round) {
            // Each round starts from the good image; otherwise damage would pile up until no
            // archive opened and the deeper code was no longer reached.
            Bytes bytes = original;
            const int changes = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                uint64_t at = random() % bytes.size();
                if (random() % 2 == 0) {
                    // About half of the changes land within 48 bytes of a hot spot. The modulo
                    // wraps a position past the end back into the file.
                    at = (hotSpots[random() % hotSpots.size()] + random() % 48) % bytes.size();
                }
                bytes[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
            }
            // Cutting comes after the changes because the new size may be 0, and the modulo by the
            // size above would then divide by zero.
            if (random() % 10 == 0) {
                bytes.resize(random() % bytes.size());
            }
            WriteAll(path, bytes);
            ReadEverything(path, variant.m_openFlags, files);
            // The ASSERT stops at the first round that leaks, as a leaked slot would make the
            // later rounds fail too and hide which one caused it.
            ASSERT_EQ(CountBusySlots(), 0u) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace FilesTest
