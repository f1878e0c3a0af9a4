// Reading /proc: exe links, the stat record (whose command name may itself
// hold blanks and parentheses, so fields are counted from its last ')'),
// the boot time and /proc/self/cmdline.
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Korvanta::Platform {
namespace {

// Gathers process facts by reading files and links under /proc afresh at each call. ReadWhole
// answers an empty string for a file it cannot open, and its callers take that as no data: no boot
// time, no stat record, no arguments. A process may end between two reads, so a vanished entry is
// an ordinary outcome.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ReadLink(const std::string& path, std::string* out) {
    std::vector<char> buffer(4096);
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without saying so, so a full buffer counts as failure; it also
    // writes no terminator, hence the explicit length below.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    out->assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

int64_t BootTime() {
    std::istringstream in(ReadWhole("/proc/stat"));
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            int64_t seconds = 0;
            in >> seconds;
            return seconds;
        }
        // Drops the rest of the line, so the next word read is again the first of a line.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

bool ListProcessExecutables(std::vector<ProcessExecutable>* out) {
    out->clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (!isdigit(static_cast<unsigned char>(name[0])))
            continue;
        char* end = nullptr;
        long pid = strtol(name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::string executable;
        // Links that cannot be read, as for kernel threads or other users' processes, are passed
        // over without failing the whole list.
        if (!ReadLink(std::string("/proc/") + name + "/exe", &executable) || executable[0] != '/')
            continue;
        out->push_back({static_cast<pid_t>(pid), executable});
    }
    closedir(proc);
    return true;
}

bool ReadProcessFacts(pid_t pid, ProcessFacts* out) {
    if (pid <= 0)
        return false;
    std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('(');
    // For "7 (a) b) S 1" the first '(' and the last ')' give the name "a) b".
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    out->m_name = stat.substr(open + 1, close - open - 1);
    // After the name: state is field 3, the start time in clock ticks field 22.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Reads past fields 3 to 21, nineteen words, so the next number is field 22.
    for (int number = 3; number < 22; ++number)
        if (!(fields >> field))
            return false;
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return false;
    long perSecond = sysconf(_SC_CLK_TCK);
    int64_t boot = BootTime();
    // Ticks count from boot: with boot at 1000 and 100 ticks a second, 250 ticks give 1002. The
    // start is 0 when either number is unknown, and the answer is still true.
    out->m_startUnixSeconds = perSecond > 0 && boot > 0 ? boot + static_cast<int64_t>(ticks / perSecond) : 0;
    return true;
}

std::vector<std::string> OwnArguments() {
    std::string all = ReadWhole("/proc/self/cmdline");
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        // Each argument ends in a null byte, so an empty one between two others is kept as an
        // empty string.
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace Korvanta::Platform
