// Korvanta::String comparisons, case conversion and the container functors.
// Ordering (Compare*): the same pointer, null included, is equal, null sorts
// before every text, otherwise strcmp / strncmp / strcasecmp / strncasecmp
// decide. Equality (Equal*): true only when both texts are not null and the
// comparison gives 0, so null equals nothing, not even null. Case folding is
// the C library's tolower / toupper of the current locale, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvanta::String {

int Compare(const char* a, const char* b);
int CompareN(const char* a, const char* b, size_t n);
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

bool Equal(const char* a, const char* b);
bool EqualN(const char* a, const char* b, size_t n);
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, size_t n);

// -1, 0 or 1 over at most n characters: the first difference of the
// upper-case forms decides; when those never differ, the first position
// where the characters themselves differ decides, the larger byte (the
// lower-case letter) sorting first. Null rules as for Compare.
int CollateNoCaseN(const char* a, const char* b, size_t n);

// In place; null is ignored.
void ToLower(char* text);
void ToUpper(char* text);

// Strict-weak less-than for containers, on texts taken directly or through
// a pointer: null first, the same pointer never less.
struct CStringLess {
    bool operator()(const char* a, const char* b) const;
    bool operator()(const char* const* a, const char* const* b) const;
};

struct CStringLessNoCase {
    bool operator()(const char* a, const char* b) const;
    bool operator()(const char* const* a, const char* const* b) const;
};

// strcasecmp order of string objects.
struct LessNoCase {
    bool operator()(const std::string& a, const std::string& b) const;
};

// strcmp equality; null equals nothing.
struct CStringEqual {
    bool operator()(const char* a, const char* b) const;
    bool operator()(const char* const* a, const char* const* b) const;
};

// A key made of a name and a number.
struct NameId {
    const char* m_name;
    int32_t m_id;
};

// Orders by strcasecmp of the names, then by number; keys holding the same
// name pointer are ordered by number alone.
struct NameIdLessNoCase {
    bool operator()(const NameId& a, const NameId& b) const;
};

}  // namespace Korvanta::String
