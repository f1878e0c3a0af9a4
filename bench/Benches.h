// The benchmark's parts: hashes, archive reads and name lookups, each
// adding its ratios to the report. The work folder holds the generated
// archives.
#pragma once

#include <string>

#include "bench/BenchTiming.h"

namespace KvBench {

void RunHashBench(Report& report);
// Sector-based archives, stored ones, or both.
void RunReadBench(Report& report, const std::string& workFolder, bool sectors, bool stored);
void RunLookupBench(Report& report, const std::string& workFolder);
// Writing archives, a tree into an archive, and writing back many names.
void RunWriteBench(Report& report, const std::string& workFolder);
// Extracting an installer tree with the setup's extractor.
void RunExtractBench(Report& report, const std::string& workFolder);
// Reading a file in streamed storage served by nginx on 127.0.0.1.
void RunStreamBench(Report& report, const std::string& workFolder);

}  // namespace KvBench
