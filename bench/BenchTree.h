// Trees of generated files on disk for the benchmark's parts that compare
// with bsdtar, and the running of such a tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchData.h"

namespace KvBench {

// Writes the files under root as Client/d<i % 40>/f<i>.bin; answers each
// file's name relative to root, with '/' between the parts.
std::vector<std::string> WriteTree(const std::filesystem::path& root, const std::vector<BenchFile>& files);

// Runs a program found on the path with these arguments and waits; answers
// its exit status, 127 when it could not be run.
int RunTool(const std::vector<std::string>& arguments);

}  // namespace KvBench
