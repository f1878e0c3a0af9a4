// HashFileNameJenkins: hashlittle2 seeded 2 (primary) and 1 (secondary);
// the secondary value is the high word.
#include "archive/extended/ExtendedNameHash.h"

#include <cstddef>

#include "core/hash/Lookup3.h"

// Copies at most 259 characters into a stack buffer, folding by fixed ASCII ranges, then hashes
// exactly length bytes, so no terminator is needed: "Data/A.TXT" and "data\a.txt" give the same
// value.
uint64_t HashFileNameJenkins(const char* name) {
    char folded[kExtendedNameHashLength];
    size_t length = 0;
    for (; name != nullptr && name[length] != '\0' && length < kExtendedNameHashLength; ++length) {
        char c = name[length];
        if (c >= 'A' && c <= 'Z') {
            c = char(c + ('a' - 'A'));
        } else if (c == '/') {
            c = '\\';
        }
        folded[length] = c;
    }
    uint32_t primary = 2;
    uint32_t secondary = 1;
    Korvanta::Hash::Lookup3HashLittle2(folded, length, &primary, &secondary);
    return uint64_t(secondary) << 32 | primary;
}
