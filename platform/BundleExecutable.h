// A bundle's executable: Name.app/Contents/MacOS/Name, the program named
// after its bundle.
#pragma once

#include <cstddef>

namespace Korvanta::Platform {

// Writes the executable's path of the bundle at bundlePath into
// buffer[size]; false when the bundle's name does not end in ".app" or the
// path does not fit. The file need not exist.
bool BundleExecutablePath(const char* bundlePath, char* buffer, size_t size);

}  // namespace Korvanta::Platform
