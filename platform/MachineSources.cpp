// The machine's own sources of machine facts on Linux, and the switch that
// lets tests put a table of their own in their place.
#include <fcntl.h>
#include <netinet/ether.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/MachineFacts.h"
#include "platform/PlatformTesting.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Korvanta::Platform {
namespace {

// Larger than /proc/cpuinfo of any machine we expect; a file beyond it is
// not one of the small system files these sources read.
constexpr size_t kMaxTextSize = 8u << 20;

bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Answers 0 for a leaf beyond the highest one of its range.
    if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0) {
        return false;
    }
    registers[0] = a;
    registers[1] = b;
    registers[2] = c;
    registers[3] = d;
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)registers;
    return false;
#endif
}

bool ReadText(const char* path, std::string* text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Files under /proc and /sys tell no size, so read until the end.
    std::string content;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (content.size() + static_cast<size_t>(got) > kMaxTextSize) {
            ok = false;
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (ok) {
        *text = std::move(content);
    }
    return ok;
}

bool PhysicalMemory(uint64_t* bytes) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return false;
    }
    uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    return !__builtin_mul_overflow(static_cast<uint64_t>(info.totalram), unit, bytes);
}

bool GetHost(std::string* name) {
    char buffer[HOST_NAME_MAX + 2] = {};
    // A name that was cut may come back without its terminator.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return false;
    }
    *name = buffer;
    return true;
}

bool Uname(SystemName* name) {
    struct utsname u {};
    if (uname(&u) != 0) {
        return false;
    }
    name->m_sysname = u.sysname;
    name->m_release = u.release;
    name->m_version = u.version;
    name->m_machine = u.machine;
    return true;
}

bool Ethers(const char* host, uint8_t address[6]) {
    struct ether_addr found {};
    if (ether_hostton(host, &found) != 0) {
        return false;
    }
    std::memcpy(address, found.ether_addr_octet, 6);
    return true;
}

bool CurrentDirectory(std::string* path) {
    if (char* resolved = realpath(".", nullptr)) {
        *path = resolved;
        std::free(resolved);
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    // Linux cannot name a working directory that was removed; the link in
    // /proc still holds the path it had, marked " (deleted)", which is what
    // the volume lookup needs to walk up from.
    char buffer[PATH_MAX + 1];
    ssize_t got = readlink("/proc/self/cwd", buffer, sizeof buffer - 1);
    if (got <= 0) {
        return false;
    }
    std::string link(buffer, static_cast<size_t>(got));
    const std::string kDeleted = " (deleted)";
    if (link.size() > kDeleted.size() && link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        link.resize(link.size() - kDeleted.size());
    }
    if (link.empty() || link[0] != '/') {
        return false;
    }
    *path = link;
    return true;
}

PathLookup VolumeBytes(const char* path, uint64_t* bytes) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? PathLookup::kNotFound : PathLookup::kFailed;
    }
    struct statvfs vfs {};
    if (statvfs(path, &vfs) != 0) {
        return PathLookup::kFailed;
    }
    uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    if (__builtin_mul_overflow(static_cast<uint64_t>(vfs.f_blocks), unit, bytes)) {
        return PathLookup::kFailed;
    }
    return PathLookup::kFound;
}

const MachineFactSources kSystem{Cpuid, ReadText, PhysicalMemory, GetHost, GetHost,
                                 Uname, Ethers,   CurrentDirectory, VolumeBytes};
std::atomic<const MachineFactSources*> g_sources{&kSystem};

}  // namespace

const MachineFactSources& SystemMachineSources() { return kSystem; }

const MachineFactSources& MachineSources() { return *g_sources.load(std::memory_order_acquire); }

void SetMachineSourcesForTesting(const MachineFactSources* sources) {
    g_sources.store(sources ? sources : &kSystem, std::memory_order_release);
}

}  // namespace Korvanta::Platform
