// Patched-file archives for the tests.
#include "tests/archive/delta/PatchChainTestSupport.h"

#include "core/memory/Memory.h"
#include "testbed/archive/ArchiveFixtureSpecial.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace DeltaTest {

// Builds one-file archives on disk and opens them as links of a patch chain. A level's bytes go
// through WriteLevel to a numbered file and through OpenPath to a handle, which m_open keeps until
// TearDown. Load then asks the library for kName through such a handle. The order of the open
// calls forms the chain, so a base has to be opened before the patch that needs it.
Bytes PatchedStored(const Bytes& source, const Bytes& target, const KvTest::ChunkedPatchOptions& options) {
    return KvTest::WrapDeltaHeader(KvTest::BuildChunkedPatch(source, target, options));
}

// Closes newest first, so a patch archive goes before the base opened ahead of it. A test that
// closes handles itself must also clear m_open, or they are closed twice here.
void PatchChainTest::TearDown() {
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it) {
        EXPECT_TRUE(ArcFileCloseArchive(*it));
    }
    m_open.clear();
    FilesTest::ArchiveCallTest::TearDown();
}

std::string PatchChainTest::WriteLevel(const PatchedLevel& level) {
    KvTest::ArchiveFixtureWriter writer;
    writer.SetSectorShift(level.m_sectorShift);
    if (level.m_rawChunkSize != 0) {
        writer.SetFormatVersion(3);
        writer.SetRawChunkSize(level.m_rawChunkSize);
    }
    KvTest::FixtureFile file;
    file.m_name = kName;
    file.m_data = level.m_target;
    file.m_flags = level.m_extraFlags;
    if (!level.m_stored.empty()) {
        file.m_flags |= KvTest::FixtureFlags::kPatch;
        if ((level.m_extraFlags & 0xFF00) != 0) {
            // The patch in sectors behind the raw header: cut by a writer of
            // its own, then moved behind the header.
            KvTest::ArchiveFixtureWriter sectors;
            sectors.SetSectorShift(level.m_sectorShift);
            // The first 28 bytes stay raw and the rest is cut into sectors, so m_stored must hold
            // at least 28 bytes.
            const Bytes patch(level.m_stored.begin() + 28, level.m_stored.end());
            sectors.AddFile("p", patch, level.m_extraFlags);
            const Bytes whole = sectors.Build();
            const auto& entry = sectors.Layout().m_blockTable[0];
            // Block positions count from the archive's start, which need not be byte 0 of the
            // built bytes.
            const uint64_t at = sectors.Layout().m_archiveOffset + entry.m_position;
            Bytes stored(level.m_stored.begin(), level.m_stored.begin() + 28);
            stored.insert(stored.end(), whole.begin() + long(at),
                          whole.begin() + long(at + entry.m_storedSize));
            file.m_storedBytes = stored;
        } else {
            file.m_storedBytes = level.m_stored;
        }
        // The block states the target's size, not the patch's: a patch giving 3300 bytes says 3300
        // however short it is.
        file.m_fileSize = uint32_t(level.m_target.size());
    }
    writer.AddFile(file);
    // The MD5 the lookups ask for is the target's; the delta bit marks a patch.
    std::vector<KvTest::FixtureAttributes> blocks(2);
    // Block 0 is the patched file; block 1, the attributes file itself, keeps default values.
    blocks[0] = KvTest::FixtureAttributesOf(level.m_target, 0, !level.m_stored.empty());
    writer.AddFile("(attributes)", KvTest::FixtureAttributesBytes(4 | 8, blocks));
    const std::string path = m_dir / ("level" + std::to_string(m_written++) + ".vsa");
    writer.WriteFile(path);
    m_lastLayout = writer.Layout();
    return path;
}

ArchiveHandle PatchChainTest::OpenPath(const std::string& path, uint32_t openFlags) {
    ArchiveHandle handle = 0;
    EXPECT_TRUE(ArcFileOpenArchive(path.c_str(), 0, openFlags, &handle)) << FilesTest::NewestMessage();
    // A failed open is reported but returns 0 to the caller, and is not queued for closing.
    if (handle != 0) {
        m_open.push_back(handle);
    }
    return handle;
}

ArchiveHandle PatchChainTest::OpenLevel(const PatchedLevel& level, uint32_t openFlags) {
    return OpenPath(WriteLevel(level), openFlags);
}

bool PatchChainTest::Load(ArchiveHandle archive, Bytes* out, uint32_t openFlags) {
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!ArcFileLoadFile(archive, kName, &buffer, &size, 0, openFlags)) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->assign(bytes, bytes + size);
    Korvanta::Memory::Free(buffer);
    return true;
}

}  // namespace DeltaTest
