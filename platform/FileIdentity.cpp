// fstat and lstat behind PathNamesDescriptor.
#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace Korvanta::Platform {

bool PathNamesDescriptor(const char* path, int descriptor) {
    if (path == nullptr || descriptor < 0) {
        return false;
    }
    struct stat open {};
    struct stat named {};
    // lstat makes a symbolic link at the path compare by its own inode, so it does not match even
    // when it leads to the open file.
    if (fstat(descriptor, &open) != 0 || lstat(path, &named) != 0) {
        return false;
    }
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace Korvanta::Platform
