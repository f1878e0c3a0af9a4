// Generated file contents for the benchmark's archives: a mix of text,
// structured binary records, noise and sparse data, in files from 1 KiB to
// 1 MiB, the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KvBench {

using Bytes = std::vector<uint8_t>;

struct BenchFile {
    std::string m_name;
    Bytes m_data;
};

// Files of mixed content adding up to about totalBytes.
std::vector<BenchFile> MakeMixedFiles(size_t totalBytes, uint32_t seed);

}  // namespace KvBench
