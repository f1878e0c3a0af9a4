// The running program's bundle: Name.app/Contents/MacOS/<executable>, found
// from /proc/self/exe. A program that does not run from a bundle counts the
// folder of its executable as its bundle.
#pragma once

#include <string>

namespace Korvanta::Platform {

// The main bundle's path; "" when the executable's path cannot be read.
std::string MainBundlePath();

// The bundle that holds an executable at this absolute path (the rule above).
std::string BundlePathForExecutable(const std::string& executable);

}  // namespace Korvanta::Platform
