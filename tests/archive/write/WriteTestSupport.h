// Helpers of the writing tests: archives created, filled and closed through
// the public calls, their files read back through the library and through
// the tests' own reader, and the bytes of a file on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/compression/CompressionTypes.h"
#include "archive/create/ArchiveCreate.h"
#include "archive/handles/ArchiveHandle.h"

namespace WriteTest {

using Bytes = std::vector<uint8_t>;

// Text-like runs, zero runs and noise, so that every coder has work.
Bytes MixedData(size_t size, uint32_t seed);
// Bytes no coder can shrink: they are stored plain.
Bytes Noise(size_t size, uint32_t seed);
Bytes FileBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

struct NewFile {
    std::string m_name;
    Bytes m_data;
    uint32_t m_flags;
    uint32_t m_writeStep = 0;  // 0: one write
};

// Creates the archive, sets the passes and checksum flags, adds the files and
// closes it; false with a gtest failure on the way.
bool MakeArchive(const std::string& path, const ArchiveCreateParams& params,
                 const std::vector<CompressionPass>& passes, uint32_t checksumFlags,
                 const std::vector<NewFile>& files);
// Adds files to an existing archive opened for writing, then closes it.
bool AddToArchive(const std::string& path, const std::vector<NewFile>& files);
// The file read through ArcFileLoadFile from the archive opened read-only.
Bytes LoadThroughLibrary(ArchiveHandle archive, const std::string& name);

}  // namespace WriteTest
