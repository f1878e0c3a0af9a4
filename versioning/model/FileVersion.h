// Version::FileVersion: a version number a.b.c.d, each part -1 while unset,
// compared part by part.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Version {

class FileVersion {
public:
    FileVersion() = default;
    FileVersion(int32_t a, int32_t b, int32_t c, int32_t d) : m_parts{a, b, c, d} {}

    static const FileVersion Invalid;

    bool IsValid() const;
    void Fill(int32_t n) { m_parts.fill(n); }
    int32_t Get(size_t i) const { return m_parts.at(i); }
    int32_t& At(size_t i) { return m_parts.at(i); }
    void CopyTo(int32_t* out) const;

    // -1, 0 or 1: the first part that differs decides.
    int Compare(const FileVersion& other) const;
    bool operator==(const FileVersion& other) const { return Compare(other) == 0; }
    bool operator!=(const FileVersion& other) const { return Compare(other) != 0; }
    bool operator<(const FileVersion& other) const { return Compare(other) < 0; }
    bool operator<=(const FileVersion& other) const { return Compare(other) <= 0; }
    bool operator>(const FileVersion& other) const { return Compare(other) > 0; }
    bool operator>=(const FileVersion& other) const { return Compare(other) >= 0; }

    // Exactly four numbers of 0 or more, else Invalid.
    static FileVersion FromString(const char* text);
    std::string ToString() const;

private:
    std::array<int32_t, 4> m_parts{-1, -1, -1, -1};
};

}  // namespace Version
