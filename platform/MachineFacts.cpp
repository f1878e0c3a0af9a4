// Names, the primary Ethernet address, the system version and volume sizes,
// read through the machine fact sources.
#include "platform/MachineFacts.h"

#include <cstring>
#include <string>
#include <vector>

namespace Korvanta::Platform {
namespace {

// Fetches raw text and values through the table that MachineSources() answers and decodes what
// needs decoding. The route table passes through Lines, Words and ParseHexWord to an interface
// name, which leads to a second read whose text ParseHardwareAddress checks. The os-release text
// goes from ReadOsRelease to ParseOsReleaseValue, and the kernel release is scanned digit by
// digit. Nothing is kept between calls, and a parser that answers false leaves its output alone.
constexpr const char* kRoutePath = "/proc/net/route";
constexpr const char* kOsReleasePath = "/etc/os-release";
constexpr const char* kOsReleaseFallbackPath = "/usr/lib/os-release";
constexpr unsigned kRouteUp = 0x1;  // RTF_UP
constexpr size_t kMaxInterfaceName = 15;

// Splits at '\n' and keeps empty lines in between, but a final newline adds no empty entry:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A run of blanks counts as one separator, so column numbers hold however the text is padded; a
// blank line gives no words.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        start = line.find_first_not_of(" \t\r", start);
        if (start == std::string::npos) {
            return words;
        }
        size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return words;
        }
        start = end;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexWord(const std::string& text, unsigned* value) {
    // Eight digits fill 32 bits, so the limit keeps the sum below from wrapping; "0003" gives 3.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned v = 0;
    for (char c : text) {
        int h = HexValue(c);
        if (h < 0) {
            return false;
        }
        v = v * 16 + static_cast<unsigned>(h);
    }
    *value = v;
    return true;
}

// "aa:bb:cc:dd:ee:ff" and nothing else; an all-zero address is no address.
bool ParseHardwareAddress(const std::string& text, uint8_t address[6]) {
    size_t end = text.find_last_not_of(" \t\r\n");
    // Trailing blanks and the file's newline are allowed, leading ones are not. Exactly 17
    // characters must remain, which keeps the largest index below, 3 * 5 + 1 = 16, inside the
    // text.
    if (end == std::string::npos || end + 1 != 17) {
        return false;
    }
    uint8_t parsed[6];
    bool anySet = false;
    for (int i = 0; i < 6; ++i) {
        int high = HexValue(text[3 * i]);
        int low = HexValue(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':')) {
            return false;
        }
        parsed[i] = static_cast<uint8_t>(high * 16 + low);
        anySet = anySet || parsed[i] != 0;
    }
    if (!anySet) {
        return false;
    }
    std::memcpy(address, parsed, 6);
    return true;
}

// The name becomes part of a path below /sys/class/net.
bool IsInterfaceName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxInterfaceName && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

bool ReadOsRelease(std::string* text) {
    const MachineFactSources& sources = MachineSources();
    // The second path is tried only when the first cannot be read, not when a key is missing from
    // it.
    return sources.readText(kOsReleasePath, text) || sources.readText(kOsReleaseFallbackPath, text);
}

}  // namespace

bool HostName(std::string* name) { return MachineSources().hostName(name); }

bool ComputerName(std::string* name) { return MachineSources().computerName(name); }

bool PrimaryMacAddress(uint8_t address[6]) {
    const MachineFactSources& sources = MachineSources();
    std::string routes;
    if (!sources.readText(kRoutePath, &routes)) {
        return false;
    }
    std::vector<std::string> lines = Lines(routes);
    bool found = false;
    // The first line names the columns.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> w = Words(lines[i]);
        unsigned destination = 1, flags = 0, mask = 1;
        // Columns 1, 3 and 7 hold the destination, the flags and the mask; a line that is too
        // short or not hexadecimal there is skipped and the search goes on.
        if (w.size() < 8 || !ParseHexWord(w[1], &destination) || !ParseHexWord(w[3], &flags) ||
            !ParseHexWord(w[7], &mask)) {
            continue;
        }
        // A default route has both destination and mask 0; a destination of 0 with another mask
        // covers only part of the addresses.
        if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0 || !IsInterfaceName(w[0])) {
            continue;
        }
        std::string text;
        uint8_t parsed[6];
        // An interface without a usable address, such as one whose address is all zero, leaves an
        // earlier find in place. The loop goes on after a success so that a later route can
        // replace it.
        if (sources.readText(("/sys/class/net/" + w[0] + "/address").c_str(), &text) &&
            ParseHardwareAddress(text, parsed)) {
            std::memcpy(address, parsed, 6);
            found = true;
        }
    }
    return found;
}

bool EthersAddress(const char* host, uint8_t address[6]) { return MachineSources().ethersAddress(host, address); }

bool SystemVersionNumbers(int32_t* major, int32_t* minor, int32_t* patch) {
    int32_t* parts[3] = {major, minor, patch};
    // Cleared first, so an early exit leaves 0 in the parts not reached.
    for (int32_t* part : parts) {
        *part = 0;
    }
    SystemName name;
    if (!MachineSources().systemName(&name)) {
        return false;
    }
    const std::string& release = name.m_release;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Only a dot leads on to the next number: "6.1-rc2" gives 6 and 1, and the '-' ends
            // the scan with the third part still 0.
            if (at >= release.size() || release[at] != '.') {
                break;
            }
            ++at;
        }
        size_t digits = 0;
        int64_t value = 0;
        // Nine digits reach 999999999 at most, which fits an int32_t. A longer number keeps its
        // first nine digits, and the digit that follows is no dot, so the later parts stay 0.
        while (at < release.size() && release[at] >= '0' && release[at] <= '9' && digits < 9) {
            value = value * 10 + (release[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0) {
            break;
        }
        *parts[i] = static_cast<int32_t>(value);
    }
    return true;
}

bool SystemVersionText(const char* property, std::string* text) {
    const char* key = nullptr;
    if (property != nullptr && std::strcmp(property, "ProductName") == 0) {
        key = "NAME";
    } else if (property != nullptr && std::strcmp(property, "ProductBuildVersion") == 0) {
        key = "BUILD_ID";
    } else {
        return false;
    }
    std::string release;
    return ReadOsRelease(&release) && ParseOsReleaseValue(release, key, text);
}

bool WorkingDirectory(std::string* path) { return MachineSources().workingDirectory(path); }

PathLookup VolumeTotalBytes(const char* path, uint64_t* bytes) {
    if (path == nullptr) {
        return PathLookup::kFailed;
    }
    return MachineSources().volumeTotalBytes(path, bytes);
}

bool ParseOsReleaseValue(const std::string& text, const char* key, std::string* value) {
    bool found = false;
    for (const std::string& raw : Lines(text)) {
        size_t start = raw.find_first_not_of(" \t\r");
        if (start == std::string::npos || raw[start] == '#') {
            continue;
        }
        size_t equals = raw.find('=', start);
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = raw.substr(start, equals - start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.pop_back();
        }
        if (name != key) {
            continue;
        }
        // Only the end is cut, so the position of '=' found in raw still holds in line, and the
        // value's start is never beyond the end of line.
        std::string line = raw;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        std::string parsed;
        size_t at = equals + 1;
        if (at < line.size() && (line[at] == '"' || line[at] == '\'')) {
            char quote = line[at++];
            // Stops at the closing quote and drops what follows it; if that quote is missing, the
            // value runs to the end of the line. NAME="A \"B\" C" gives A "B" C.
            while (at < line.size() && line[at] != quote) {
                // Inside double quotes a backslash takes the next of these literally.
                if (quote == '"' && line[at] == '\\' && at + 1 < line.size() &&
                    std::strchr("\\\"$`", line[at + 1]) != nullptr) {
                    ++at;
                }
                parsed.push_back(line[at++]);
            }
        } else {
            parsed = line.substr(at);
        }
        // A later assignment overrides an earlier one, as in the shell.
        *value = parsed;
        found = true;
    }
    return found;
}

}  // namespace Korvanta::Platform
