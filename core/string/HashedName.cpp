// Hashed names of shared-memory segments.
#include "core/string/HashedName.h"

#include <cstring>

#include "core/hash/MD5.h"
#include "core/string/Compare.h"
#include "core/string/Copy.h"
#include "core/string/Numbers.h"
#include "core/string/Printf.h"

namespace Korvanta::String {

namespace {

// Folds spellings of a path that differ only in letter case or slash direction into one text,
// appends the number and writes the text's MD5 as hexadecimal. For example, "Data\Main" with 7
// hashes "data/main7".
constexpr size_t kWorkSize = 1024;

}  // namespace

bool MakeHashedName(const char* name, int32_t number, char* destination) {
    if (!destination) {
        return false;
    }
    char work[kWorkSize];
    Copy(work, name, sizeof work);
    ToLower(work);
    for (char* c = work; *c; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    const size_t used = std::strlen(work);
    SNPrintf(work + used, sizeof work - used, "%d", number);

    uint8_t digest[Hash::kMD5DigestSize];
    Hash::MD5Digest(digest, work, std::strlen(work));
    for (size_t i = 0; i < Hash::kMD5DigestSize; ++i) {
        // HexDigit keeps only the low 4 bits, so the second call needs no mask: 0xA5 gives 'A',
        // then '5'.
        destination[2 * i] = HexDigit(digest[i] >> 4);
        destination[2 * i + 1] = HexDigit(digest[i]);
    }
    destination[2 * Hash::kMD5DigestSize] = 0;
    return true;
}

}  // namespace Korvanta::String
