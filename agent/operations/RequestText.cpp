// Request bodies and path segments.
#include "agent/operations/RequestText.h"

namespace Agent {

// Writes request texts piece by piece: JSON objects through the JSON writer, for names as well as
// values, and path segments byte by byte.
std::string WriteSingleLineObject(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : members) {
        // The separator goes before each member but the first, so none trails and an empty list
        // gives "{}".
        if (!first)
            out.append(", ");
        first = false;
        WriteJson(JsonValue(name), &out);
        out.append(": ");
        WriteJson(value, &out);
    }
    out.push_back('}');
    return out;
}

std::string EncodePathSegment(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: a negative char would index outside kHex. A "/" (0x2F) gives 2
    // and 15, so "%2F", and can't split the segment.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace Agent
