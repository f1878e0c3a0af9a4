// Finding the bundle folders around the running executable.
#include "platform/Bundle.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/PlatformTesting.h"

namespace Korvanta::Platform {
namespace {

std::mutex g_testMutex;
bool g_testPathSet = false;
std::string g_testPath;

std::string ReadExecutablePath() {
    {
        std::lock_guard<std::mutex> lock(g_testMutex);
        if (g_testPathSet) {
            return g_testPath;
        }
    }
    // readlink adds no terminator and cuts a long path without an error. Only a count below the
    // buffer's size proves the path is whole; a full buffer is doubled and read again.
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return "";
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The folder part of a path, without its trailing '/' ("/" for a top-level entry).
std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The strict comparison refuses a name that is nothing but the suffix, and keeps the
    // subtraction below from wrapping around.
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Works on the text alone and never touches the disk. "/opt/Foo.app/Contents/MacOS/Foo" gives
// "/opt/Foo.app", while "/usr/bin/foo" fails the name checks and gives "/usr/bin".
std::string BundlePathForExecutable(const std::string& executable) {
    std::string folder = Parent(executable);
    std::string contents = Parent(folder);
    std::string bundle = Parent(contents);
    if (Name(folder) == "MacOS" && Name(contents) == "Contents" && EndsWith(Name(bundle), ".app")) {
        return bundle;
    }
    return folder;
}

std::string MainBundlePath() {
    std::string executable = ReadExecutablePath();
    if (executable.empty() || executable[0] != '/') {
        return "";
    }
    return BundlePathForExecutable(executable);
}

void SetExecutablePathForTesting(const char* path) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    // Null brings back the real lookup. The flag is separate from the text so that a test can also
    // set an empty path, which MainBundlePath answers with "".
    g_testPathSet = path != nullptr;
    g_testPath = path ? path : "";
}

}  // namespace Korvanta::Platform
