// Hardware facts by query name, decoded from cpuid where the processor has
// it and from /proc/cpuinfo otherwise, memory from sysinfo and the model
// from the firmware's product name.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/MachineFacts.h"

namespace Korvanta::Platform {
namespace {

constexpr const char* kCpuInfoPath = "/proc/cpuinfo";
constexpr const char* kProductNamePath = "/sys/devices/virtual/dmi/id/product_name";

// A text made only of blanks and line ends comes back empty. Keys in /proc/cpuinfo are padded with
// tabs before the colon, so both halves of a line must pass through here before they are compared.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Register bytes up to the first zero byte, so the text always ends.
std::string RegisterText(const uint32_t* words, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Each register carries its text lowest byte first: 0x44434241 gives "ABCD". With no zero
        // byte at all, every byte of the count words is kept.
        for (int shift = 0; shift < 32; shift += 8) {
            char c = static_cast<char>((words[i] >> shift) & 0xFF);
            if (c == '\0') {
                return text;
            }
            text.push_back(c);
        }
    }
    return text;
}

// Asks for subleaf 0. Callers take false as the cue to fall back on /proc/cpuinfo, or to fail
// where that has no match.
bool Cpuid(uint32_t leaf, uint32_t registers[4]) { return MachineSources().cpuid(leaf, 0, registers); }

// One processor's block of /proc/cpuinfo.
using CpuFields = std::vector<std::pair<std::string, std::string>>;

// The blocks that describe a processor (those with a "processor" line);
// blocks are separated by empty lines.
std::vector<CpuFields> ReadProcessors() {
    std::string text;
    std::vector<CpuFields> processors;
    // An unreadable file gives an empty list, which the callers turn into a false answer.
    if (!MachineSources().readText(kCpuInfoPath, &text)) {
        return processors;
    }
    CpuFields block;
    bool isProcessor = false;
    // Keeps the block only if it had a "processor" line. The clear is needed in both cases: a
    // moved-from vector has no promised content, and the fields of a dropped block would otherwise
    // run into the next one.
    auto endBlock = [&] {
        if (isProcessor) {
            processors.push_back(std::move(block));
        }
        block.clear();
        isProcessor = false;
    };
    size_t start = 0;
    // After the last line start becomes size + 1, which ends the loop. A text that ends in a
    // newline yields one more empty line at start == size, and that merely closes the block.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (Trim(line).empty()) {
            endBlock();
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = Trim(line.substr(0, colon));
        if (key == "processor") {
            isProcessor = true;
        }
        // Only the first colon splits the line, so a value may hold colons itself.
        block.emplace_back(std::move(key), Trim(line.substr(colon + 1)));
    }
    // The last block may have no empty line after it. If one did close it, isProcessor is false
    // and this adds nothing.
    endBlock();
    return processors;
}

// Answers the first match when a key is repeated. The pointer leads into the given fields and
// lasts only as long as they stay unchanged.
const std::string* Field(const CpuFields& fields, const char* key) {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// The first processor speaks for the whole machine. The text is copied out because the parsed
// blocks die on return; value stays untouched on failure.
bool FirstProcessorField(const char* key, std::string* value) {
    std::vector<CpuFields> processors = ReadProcessors();
    if (processors.empty()) {
        return false;
    }
    const std::string* found = Field(processors.front(), key);
    if (found == nullptr) {
        return false;
    }
    *value = *found;
    return true;
}

// The number must reach the end of the text: "6" passes, "6 MHz" does not. errno is cleared first
// because strtoll reports overflow there but never resets it.
bool ParseDecimal(const std::string& text, int64_t* value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    *value = parsed;
    return true;
}

bool CpuInfoNumber(const char* key, int64_t* value) {
    std::string field;
    return FirstProcessorField(key, &field) && ParseDecimal(field, value);
}

// The return value tells whether a flags line was found, and the answer itself goes to value. A
// flag that is not listed is therefore true with 0, not false.
bool CpuInfoHasFlag(const char* flag, int64_t* value) {
    std::string flags;
    if (!FirstProcessorField("flags", &flags)) {
        return false;
    }
    std::string wanted = flag;
    size_t start = 0;
    *value = 0;
    while (start < flags.size()) {
        size_t end = flags.find(' ', start);
        if (end == std::string::npos) {
            end = flags.size();
        }
        // Compares whole words, so "sse" does not match "sse2".
        if (flags.compare(start, end - start, wanted) == 0) {
            *value = 1;
        }
        start = end + 1;
    }
    return true;
}

// Processors, cores (distinct package and core ids) or packages (distinct
// package ids); a count needs the ids of every processor.
enum class Count { kLogical, kCores, kPackages };

bool CountProcessors(Count what, int64_t* value) {
    std::vector<CpuFields> processors = ReadProcessors();
    if (processors.empty()) {
        return false;
    }
    if (what == Count::kLogical) {
        *value = static_cast<int64_t>(processors.size());
        return true;
    }
    // Core ids can repeat from one package to the next, so a core is known by the pair. Eight
    // processors in package 0 with core ids 0 to 3, each listed twice, give 4 cores and 1 package.
    std::set<std::pair<std::string, std::string>> seen;
    for (const CpuFields& fields : processors) {
        const std::string* package = Field(fields, "physical id");
        const std::string* core = Field(fields, "core id");
        // One processor without its ids fails the whole count, since leaving it out could give a
        // number that is too low.
        if (package == nullptr || (what == Count::kCores && core == nullptr)) {
            return false;
        }
        // For packages the second half stays empty, so that only the package id tells entries
        // apart.
        seen.emplace(*package, what == Count::kCores ? *core : std::string());
    }
    *value = static_cast<int64_t>(seen.size());
    return true;
}

// Family, model and stepping from the signature (leaf 1 eax), with the
// extended fields folded in the way the processor makers prescribe.
enum class SignaturePart { kModel, kExtModel, kFamily, kExtFamily, kStepping, kSignature };

bool SignatureField(SignaturePart part, int64_t* value) {
    uint32_t r[4];
    if (!Cpuid(1, r)) {
        // Without cpuid only the three values that /proc/cpuinfo prints can be answered; its model
        // and family already include the extended fields.
        switch (part) {
            case SignaturePart::kModel: return CpuInfoNumber("model", value);
            case SignaturePart::kFamily: return CpuInfoNumber("cpu family", value);
            case SignaturePart::kStepping: return CpuInfoNumber("stepping", value);
            default: return false;
        }
    }
    uint32_t eax = r[0];
    uint32_t stepping = eax & 0xF;
    uint32_t model = (eax >> 4) & 0xF;
    uint32_t family = (eax >> 8) & 0xF;
    uint32_t extModel = (eax >> 16) & 0xF;
    uint32_t extFamily = (eax >> 20) & 0xFF;
    // The extended family counts only when the base family is 15, the extended model only for
    // families 6 and 15. Signature 0x000906EA has model 14, extended model 9 and family 6, so the
    // model shown is 14 + 144 = 158 and the stepping 10. Signature 0x00800F11 shows family 15 + 8
    // = 23.
    uint32_t shownFamily = family == 0xF ? family + extFamily : family;
    uint32_t shownModel = family == 0x6 || family == 0xF ? model + (extModel << 4) : model;
    switch (part) {
        case SignaturePart::kModel: *value = shownModel; break;
        case SignaturePart::kExtModel: *value = extModel; break;
        case SignaturePart::kFamily: *value = shownFamily; break;
        case SignaturePart::kExtFamily: *value = extFamily; break;
        case SignaturePart::kStepping: *value = stepping; break;
        case SignaturePart::kSignature: *value = eax; break;
    }
    return true;
}

// Ties a query name to its cpuid bit and to the flag word that answers the same question when
// cpuid does not. registerIndex counts in the order eax, ebx, ecx, edx.
struct FeatureBit {
    const char* name;
    int registerIndex;  // 2 ecx, 3 edx of leaf 1
    int bit;
    const char* cpuInfoFlag;
};

// Linux lists SSE3 as "pni", so the flag word cannot be derived from the query name.
const FeatureBit kFeatures[] = {
    {"hw.optional.mmx", 3, 23, "mmx"},    {"hw.optional.sse", 3, 25, "sse"},
    {"hw.optional.sse2", 3, 26, "sse2"},  {"hw.optional.sse3", 2, 0, "pni"},
    {"hw.optional.sse4", 2, 19, "sse4_1"},
};

bool Feature(const FeatureBit& feature, int64_t* value) {
    uint32_t r[4];
    if (!Cpuid(1, r)) {
        return CpuInfoHasFlag(feature.cpuInfoFlag, value);
    }
    *value = (r[feature.registerIndex] >> feature.bit) & 1;
    return true;
}

// Answers in hertz. Leaf 0 gives the highest basic leaf in eax, which must be checked before leaf
// 0x16 is asked. A base of 3600 MHz becomes 3600000000; a zero there falls through to the "cpu
// MHz" line.
bool Frequency(int64_t* value) {
    uint32_t r[4];
    // Leaf 0x16 holds the base frequency in MHz where the processor tells it.
    if (Cpuid(0, r) && r[0] >= 0x16 && Cpuid(0x16, r) && (r[0] & 0xFFFF) != 0) {
        *value = static_cast<int64_t>(r[0] & 0xFFFF) * 1000000;
        return true;
    }
    std::string mhz;
    if (!FirstProcessorField("cpu MHz", &mhz)) {
        return false;
    }
    char* end = nullptr;
    double parsed = std::strtod(mhz.c_str(), &end);
    // Written as !(parsed > 0.0) so that a NaN is refused too. The upper limit refuses infinity
    // and keeps the product at 1.0e13 or less, well inside int64_t.
    if (end == mhz.c_str() || !(parsed > 0.0) || parsed > 1.0e7) {
        return false;
    }
    *value = static_cast<int64_t>(std::llround(parsed * 1.0e6));
    return true;
}

bool Vendor(std::string* text) {
    uint32_t r[4];
    if (Cpuid(0, r)) {
        // Leaf 0 spreads the twelve letters over the registers out of index order, so they are put
        // in reading order first.
        uint32_t words[3] = {r[1], r[3], r[2]};  // ebx, edx, ecx
        *text = RegisterText(words, 3);
        return true;
    }
    return FirstProcessorField("vendor_id", text);
}

// Leaf 0x80000000 tells the highest extended leaf, and the brand needs 0x80000002 to 0x80000004.
// Each gives 16 bytes, stored at words 0, 4 and 8, for 48 in all. A failed leaf or a blank brand
// falls back to "model name".
bool Brand(std::string* text) {
    uint32_t r[4];
    if (Cpuid(0x80000000u, r) && r[0] >= 0x80000004u) {
        uint32_t words[12];
        bool ok = true;
        for (uint32_t i = 0; i < 3 && ok; ++i) {
            ok = Cpuid(0x80000002u + i, words + 4 * i);
        }
        if (ok) {
            std::string brand = Trim(RegisterText(words, 12));
            if (!brand.empty()) {
                *text = brand;
                return true;
            }
        }
    }
    return FirstProcessorField("model name", text);
}

bool Model(std::string* text) {
    std::string content;
    if (!MachineSources().readText(kProductNamePath, &content)) {
        return false;
    }
    // Cuts at the first zero byte; when there is none, find answers npos and substr keeps
    // everything.
    content = Trim(content.substr(0, content.find('\0')));
    if (content.empty()) {
        return false;
    }
    *text = content;
    return true;
}

}  // namespace

// On false, value is left as it was, because the helpers store only once they have an answer. A
// memory size above INT64_MAX is refused, as it would turn negative in the cast.
bool QueryMachineNumber(const char* name, int64_t* value) {
    if (name == nullptr || value == nullptr) {
        return false;
    }
    std::string n = name;
    if (n == "hw.memsize") {
        uint64_t bytes = 0;
        if (!MachineSources().physicalMemory(&bytes) || bytes > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        *value = static_cast<int64_t>(bytes);
        return true;
    }
    if (n == "hw.cpufrequency") return Frequency(value);
    if (n == "hw.ncpu") return CountProcessors(Count::kLogical, value);
    if (n == "hw.physicalcpu") return CountProcessors(Count::kCores, value);
    if (n == "hw.packages") return CountProcessors(Count::kPackages, value);
    if (n == "machdep.cpu.model") return SignatureField(SignaturePart::kModel, value);
    if (n == "machdep.cpu.extmodel") return SignatureField(SignaturePart::kExtModel, value);
    if (n == "machdep.cpu.family") return SignatureField(SignaturePart::kFamily, value);
    if (n == "machdep.cpu.extfamily") return SignatureField(SignaturePart::kExtFamily, value);
    if (n == "machdep.cpu.stepping") return SignatureField(SignaturePart::kStepping, value);
    if (n == "machdep.cpu.signature") return SignatureField(SignaturePart::kSignature, value);
    for (const FeatureBit& feature : kFeatures) {
        if (n == feature.name) {
            return Feature(feature, value);
        }
    }
    // "hw.optional.altivec" and any other name: no such unit or fact here.
    return false;
}

// Null arguments and unknown names answer false and leave text unchanged.
bool QueryMachineText(const char* name, std::string* text) {
    if (name == nullptr || text == nullptr) {
        return false;
    }
    if (std::strcmp(name, "machdep.cpu.vendor") == 0) return Vendor(text);
    if (std::strcmp(name, "machdep.cpu.brand_string") == 0) return Brand(text);
    if (std::strcmp(name, "hw.model") == 0) return Model(text);
    return false;
}

}  // namespace Korvanta::Platform
