// Null-safe orderings and equalities, collation, case conversion, functors.
#include "core/string/Compare.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace Korvanta::String {

namespace {

// The null rules of the ordering functions; false when both texts are real
// and the caller must compare them.
bool NullOrder(const char* a, const char* b, int* result) {
    // Covers two nulls as well as one text compared with itself.
    if (a == b) {
        *result = 0;
        return true;
    }
    // Null sorts before every real text, even an empty one: null against "" gives -1.
    if (!a || !b) {
        *result = a ? 1 : -1;
        return true;
    }
    return false;
}

// The cast matters for bytes above 127, which may be negative as char and are then outside what
// toupper accepts.
int Upper(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}

}  // namespace

int Compare(const char* a, const char* b) {
    int r = 0;
    return NullOrder(a, b, &r) ? r : std::strcmp(a, b);
}

// The null rules come before the count: with n of 0, two real texts are equal, but null against a
// text still gives -1.
int CompareN(const char* a, const char* b, size_t n) {
    int r = 0;
    return NullOrder(a, b, &r) ? r : std::strncmp(a, b, n);
}

int CompareNoCase(const char* a, const char* b) {
    int r = 0;
    return NullOrder(a, b, &r) ? r : strcasecmp(a, b);
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
    int r = 0;
    return NullOrder(a, b, &r) ? r : strncasecmp(a, b, n);
}

// Unlike Compare, which gives 0 for two nulls, null equals nothing here, not even another null.
bool Equal(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

bool EqualN(const char* a, const char* b, size_t n) {
    return a && b && std::strncmp(a, b, n) == 0;
}

bool EqualNoCase(const char* a, const char* b) {
    return a && b && strcasecmp(a, b) == 0;
}

bool EqualNoCaseN(const char* a, const char* b, size_t n) {
    return a && b && strncasecmp(a, b, n) == 0;
}

// Letters decide first, and case matters only when they all match. "aD" against "AC" notes a
// tie-break of -1 at the first letter, but D after C then gives 1; "a" against "A" ends with -1,
// so lower case comes first.
int CollateNoCaseN(const char* a, const char* b, size_t n) {
    int r = 0;
    if (NullOrder(a, b, &r)) {
        return r;
    }
    int tieBreak = 0;
    for (size_t i = 0; i < n; ++i) {
        int ua = Upper(a[i]);
        int ub = Upper(b[i]);
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
        // Only the first difference in case is kept; later ones do not change it.
        if (tieBreak == 0 && a[i] != b[i]) {
            tieBreak = static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]) ? -1 : 1;
        }
        // Both texts end here, since the upper-case forms were equal; reading on would pass their
        // terminators.
        if (a[i] == 0) {
            break;
        }
    }
    return tieBreak;
}

// Changes the text in place, byte by byte; null is left alone.
void ToLower(char* text) {
    for (; text && *text; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

void ToUpper(char* text) {
    for (; text && *text; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

bool CStringLess::operator()(const char* a, const char* b) const {
    return Compare(a, b) < 0;
}

// For elements reached through a pointer; a null at either level is ordered as a null text.
bool CStringLess::operator()(const char* const* a, const char* const* b) const {
    return (*this)(a ? *a : nullptr, b ? *b : nullptr);
}

bool CStringLessNoCase::operator()(const char* a, const char* b) const {
    return CompareNoCase(a, b) < 0;
}

bool CStringLessNoCase::operator()(const char* const* a, const char* const* b) const {
    return (*this)(a ? *a : nullptr, b ? *b : nullptr);
}

// The comparison stops at the first zero byte, so strings that differ only after one count as
// equivalent.
bool LessNoCase::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool CStringEqual::operator()(const char* a, const char* b) const {
    return Equal(a, b);
}

bool CStringEqual::operator()(const char* const* a, const char* const* b) const {
    return (*this)(a ? *a : nullptr, b ? *b : nullptr);
}

// The id decides between names that differ only in case: ("alpha", 7) comes after ("ALPHA", 3).
// Identical name pointers skip the text comparison.
bool NameIdLessNoCase::operator()(const NameId& a, const NameId& b) const {
    if (a.m_name != b.m_name) {
        int order = CompareNoCase(a.m_name, b.m_name);
        if (order != 0) {
            return order < 0;
        }
    }
    return a.m_id < b.m_id;
}

}  // namespace Korvanta::String
