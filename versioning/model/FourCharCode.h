// Version::FourCharCode: a program, component or locale code of up to four
// characters, padded with NULs, compared by its packed 32-bit value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Version {

class FourCharCode {
public:
    FourCharCode() = default;
    FourCharCode(char a, char b, char c, char d) : m_chars{a, b, c, d, '\0'} {}
    // The first four characters; NULs where the text is shorter.
    FourCharCode(const char* text);
    FourCharCode(const std::string& text) : FourCharCode(text.c_str()) {}

    // First character in the most significant byte, each taken as a signed byte.
    uint32_t ToInt() const;
    bool operator==(const FourCharCode& other) const { return ToInt() == other.ToInt(); }
    bool operator!=(const FourCharCode& other) const { return !(*this == other); }
    bool operator<(const FourCharCode& other) const { return ToInt() < other.ToInt(); }
    // A text of at most four characters that begins with the code's characters.
    bool Equals(const char* text) const;
    // The characters with every NUL left out.
    std::string ToString() const;
    const char* Chars() const { return m_chars.data(); }

private:
    std::array<char, 5> m_chars{};
};

}  // namespace Version
