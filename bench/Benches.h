// The benchmark's parts: hashes, archive reads and name lookups, each
// adding its ratios to the report. The work folder holds the generated
// archives.
#pragma once

#include <string>

#include "bench/BenchTiming.h"

namespace KvBench {

void RunHashBench(Report& report);
void RunReadBench(Report& report, const std::string& workFolder);
void RunLookupBench(Report& report, const std::string& workFolder);

}  // namespace KvBench
