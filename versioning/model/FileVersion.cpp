// Parsing, printing and ordering file versions.
#include "versioning/Versioning.h"

#include <cstdio>

namespace Version {

// Treats a version as four integers, with any negative part making it invalid, so failed parsing
// can be reported through an ordinary value.
const FileVersion FileVersion::Invalid;

bool FileVersion::IsValid() const {
    for (int32_t part : m_parts) {
        if (part < 0) {
            return false;
        }
    }
    return true;
}

void FileVersion::CopyTo(int32_t* out) const {
    if (out != nullptr) {
        for (size_t i = 0; i < 4; ++i) {
            out[i] = m_parts[i];
        }
    }
}

int FileVersion::Compare(const FileVersion& other) const {
    for (size_t i = 0; i < 4; ++i) {
        if (m_parts[i] != other.m_parts[i]) {
            return m_parts[i] < other.m_parts[i] ? -1 : 1;
        }
    }
    return 0;
}

FileVersion FileVersion::FromString(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return Invalid;
    }
    FileVersion parsed;
    // "1.2.3" fills only three parts and gives Invalid; text after the fourth number is ignored.
    if (std::sscanf(text, "%d.%d.%d.%d", &parsed.m_parts[0], &parsed.m_parts[1], &parsed.m_parts[2],
                    &parsed.m_parts[3]) != 4 ||
        !parsed.IsValid()) {
        return Invalid;
    }
    return parsed;
}

std::string FileVersion::ToString() const {
    // Four ints of up to 11 characters, three dots and the NUL need 48 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", m_parts[0], m_parts[1], m_parts[2], m_parts[3]);
    return text;
}

}  // namespace Version
