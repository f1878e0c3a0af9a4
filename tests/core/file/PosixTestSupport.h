// Small helpers of the disk-layer tests: files with given contents, modes,
// the thread's error state, and a small volume of its own.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/error/ErrorState.h"
#include "tests/support/TempDir.h"

namespace KvTest {

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
// The permission bits of the path itself (links not followed); -1 when missing.
int ModeOf(const std::string& path);
bool Exists(const std::string& path);

// Clears the calling thread's code, system error and chain.
void ClearErrors();
// The newest message of the thread's chain; "" when there is none.
std::string LastMessage();

// A small tmpfs mounted on a folder of its own, for full-disk and
// cross-volume cases; Mounted() is false where the test may not mount.
class SmallVolume {
public:
    explicit SmallVolume(const char* options);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool Mounted() const { return m_mounted; }
    std::string Path() const { return m_mountPoint; }

private:
    TempDir m_dir;
    std::string m_mountPoint;
    bool m_mounted;
};

}  // namespace KvTest
