// Whether a path still names the file behind an open descriptor (same device
// and inode): a lock holder's check that nobody replaced its lock file.
#pragma once

namespace Korvanta::Platform {

// False when either side cannot be read; the path's last link is not followed.
bool PathNamesDescriptor(const char* path, int descriptor);

}  // namespace Korvanta::Platform
