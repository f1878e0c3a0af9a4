// The escaped form of value bytes in a preference file: printable bytes
// stand for themselves, '%' doubles, and other bytes go in runs of hex
// pairs between '%' signs.
#include "core/prefs/Registry.h"

namespace Korvanta::Registry {
namespace {

bool IsPlain(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7F && byte != '%';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void AppendHex(uint8_t byte, std::string* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
}

}  // namespace

void WriteEscaped(const uint8_t* bytes, size_t length, std::string* out) {
    bool inRun = false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = bytes[i];
        if (!inRun) {
            if (byte == '%') {
                out->append("%%");
            } else if (IsPlain(byte)) {
                out->push_back(static_cast<char>(byte));
            } else {
                out->push_back('%');
                AppendHex(byte, out);
                inRun = true;
            }
            continue;
        }
        // A plain byte ends the run only when what follows is plain too;
        // otherwise the run would at once open again.
        if (IsPlain(byte) && (i + 1 == length || IsPlain(bytes[i + 1]))) {
            out->push_back('%');
            out->push_back(static_cast<char>(byte));
            inRun = false;
        } else {
            AppendHex(byte, out);
        }
    }
    if (inRun)
        out->push_back('%');
    out->push_back('\n');
}

size_t ReadEscaped(const char* text, size_t length, std::vector<uint8_t>* out) {
    out->clear();
    bool inRun = false;
    size_t i = 0;
    while (i < length && text[i] != '\n') {
        char c = text[i];
        if (c == '%') {
            if (!inRun && i + 1 < length && text[i + 1] == '%') {
                out->push_back('%');
                i += 2;
            } else {
                inRun = !inRun;
                ++i;
            }
            continue;
        }
        if (!inRun) {
            out->push_back(static_cast<uint8_t>(c));
            ++i;
            continue;
        }
        // A pair cut short by the end of the line counts its missing digit as 0.
        char low = i + 1 < length && text[i + 1] != '\n' ? text[i + 1] : '0';
        out->push_back(static_cast<uint8_t>(HexValue(c) << 4 | HexValue(low)));
        i += low == '0' && (i + 1 >= length || text[i + 1] == '\n') ? 1 : 2;
    }
    return i < length ? i + 1 : i;
}

}  // namespace Korvanta::Registry
