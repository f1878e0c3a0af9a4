// Facts about the machine as the core asks for them: processor, memory and
// model under their hardware query names, host names, the primary Ethernet
// address, the system version, and volume sizes. They are decoded from a
// small table of raw sources (cpuid, /proc, /sys, /etc/os-release, uname,
// sysinfo, gethostname, statvfs) that tests may replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvanta::Platform {

struct SystemName {
    std::string m_sysname;
    std::string m_release;
    std::string m_version;
    std::string m_machine;
};

// How a path lookup ended: found, missing (the path or one of its folders
// does not exist), or failed for another reason.
enum class PathLookup { kFound, kNotFound, kFailed };

// The raw sources. Every entry answers false (or kFailed) when its fact is
// not available; none of them may be null.
struct MachineFactSources {
    // The processor's cpuid registers eax, ebx, ecx, edx for (leaf, subleaf);
    // false on processors without the instruction.
    bool (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);
    // The whole text of a small system file such as /proc/cpuinfo.
    bool (*readText)(const char* path, std::string* text);
    bool (*physicalMemory)(uint64_t* bytes);  // sysinfo
    bool (*hostName)(std::string* name);      // gethostname
    bool (*computerName)(std::string* name);  // the name shown to people
    bool (*systemName)(SystemName* name);     // uname
    // The ethers database's address for a host name (ether_hostton).
    bool (*ethersAddress)(const char* host, uint8_t address[6]);
    // The working directory with every link resolved (realpath of ".").
    bool (*workingDirectory)(std::string* path);
    // The total size of the volume holding an existing path.
    PathLookup (*volumeTotalBytes)(const char* path, uint64_t* bytes);
};

// The sources in use; the machine's own unless a test replaced them.
const MachineFactSources& MachineSources();

// The machine's own sources.
const MachineFactSources& SystemMachineSources();

// Numeric hardware facts by name: "hw.memsize", "hw.cpufrequency" (hertz),
// "hw.ncpu", "hw.physicalcpu", "hw.packages", "machdep.cpu.model",
// "machdep.cpu.extmodel", "machdep.cpu.family", "machdep.cpu.extfamily",
// "machdep.cpu.stepping", "machdep.cpu.signature" and the 0/1 answers
// "hw.optional.mmx", "hw.optional.sse", "hw.optional.sse2",
// "hw.optional.sse3", "hw.optional.sse4" (SSE4.1) and "hw.optional.altivec".
// False for an unknown name or a fact the machine does not tell.
bool QueryMachineNumber(const char* name, int64_t* value);

// Text facts by name: "hw.model", "machdep.cpu.brand_string",
// "machdep.cpu.vendor". False for an unknown name or an unknown fact.
bool QueryMachineText(const char* name, std::string* text);

bool HostName(std::string* name);
bool ComputerName(std::string* name);

// The hardware address of the interface that carries the default route
// (/proc/net/route, /sys/class/net/<name>/address). With several default
// routes the last one whose interface has an address wins.
bool PrimaryMacAddress(uint8_t address[6]);
bool EthersAddress(const char* host, uint8_t address[6]);

// The system's version numbers, read from the kernel release ("6.1.0-18"
// gives 6, 1, 0; numbers that are not there stay 0). False, with all three
// 0, when the system does not answer.
bool SystemVersionNumbers(int32_t* major, int32_t* minor, int32_t* patch);

// A text of the system version description by its property name:
// "ProductName" (os-release NAME) or "ProductBuildVersion" (os-release
// BUILD_ID). False when the file or the key is missing.
bool SystemVersionText(const char* property, std::string* text);

bool WorkingDirectory(std::string* path);
PathLookup VolumeTotalBytes(const char* path, uint64_t* bytes);

// Parsers of the system files, exposed for their tests.
// The value of a key of an os-release text, unquoted and unescaped.
bool ParseOsReleaseValue(const std::string& text, const char* key, std::string* value);

}  // namespace Korvanta::Platform
