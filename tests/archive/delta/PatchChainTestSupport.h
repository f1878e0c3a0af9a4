// Archives of patched files for the chain and locality tests: one file per
// archive, whole or stored as a patch against an older version, with the
// MD5 and delta attributes that the base lookups go by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/support/PatchFixtureBuilder.h"

namespace DeltaTest {

using KvTest::Bytes;

constexpr const char* kName = "data\\file.bin";

struct PatchedLevel {
    Bytes m_target;
    // Empty: the file is stored whole. Otherwise its stored bytes (header
    // and patch), a patch file of m_target's size.
    Bytes m_stored;
    uint32_t m_extraFlags = 0;  // e.g. compressed
    uint16_t m_sectorShift = 3;
    uint32_t m_rawChunkSize = 0;  // above 0: chunk MD5s behind the file (a version 3 header)
};

// The stored form of a patch from source to target: the 28-byte header and
// a chunked patch.
Bytes PatchedStored(const Bytes& source, const Bytes& target,
                    const KvTest::ChunkedPatchOptions& options = {});

class PatchChainTest : public FilesTest::ArchiveCallTest {
protected:
    void TearDown() override;
    // Writes the archive and opens it; the handle is closed by TearDown.
    ArchiveHandle OpenLevel(const PatchedLevel& level, uint32_t openFlags = 0);
    std::string WriteLevel(const PatchedLevel& level);
    ArchiveHandle OpenPath(const std::string& path, uint32_t openFlags = 0);
    // The whole file through ArcFileLoadFile; false when the load fails.
    bool Load(ArchiveHandle archive, Bytes* out, uint32_t openFlags = 0);

    std::vector<ArchiveHandle> m_open;
    KvTest::FixtureLayout m_lastLayout;
    int m_written = 0;
};

}  // namespace DeltaTest
