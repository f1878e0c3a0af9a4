// Packing, matching and printing four-character codes.
#include "versioning/Versioning.h"

#include <cstring>

namespace Version {

// Converts codes between text, a packed integer for comparing, and a string; unused places stay
// NUL from the member's initializer.
FourCharCode::FourCharCode(const char* text) {
    for (size_t i = 0; i < 4 && text != nullptr && text[i] != '\0'; ++i) {
        m_chars[i] = text[i];
    }
}

uint32_t FourCharCode::ToInt() const {
    auto part = [this](size_t i, int shift) {
        return uint32_t(int32_t(static_cast<signed char>(m_chars[i]))) << shift;
    };
    // "Ald" packs to 0x416C6400.
    return part(0, 24) | part(1, 16) | part(2, 8) | part(3, 0);
}

bool FourCharCode::Equals(const char* text) const {
    if (text == nullptr || std::strlen(text) > 4) {
        return false;
    }
    // The code "Ald" accepts "AldT", but not the reverse: a shorter text mismatches at its NUL,
    // before any read past its end.
    for (size_t i = 0; i < 4 && m_chars[i] != '\0'; ++i) {
        if (text[i] != m_chars[i]) {
            return false;
        }
    }
    return true;
}

std::string FourCharCode::ToString() const {
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        if (m_chars[i] != '\0') {
            out.push_back(m_chars[i]);
        }
    }
    return out;
}

}  // namespace Version
