// The error table: one row per setup error code, giving the code string the
// user sees and the text keys of the error's title, body and link.
#pragma once

#include <cstdint>

namespace Bootstrapper {

struct ErrorTableEntry {
    const char* code;
    const char* titleKey;
    const char* bodyKey;
    const char* urlKey;
};

constexpr int32_t kErrorTableSize = 20;
// Row 0 is empty and belongs to no error; rows 1 to 19 are the codes.
extern const ErrorTableEntry ErrorTable[kErrorTableSize];

// The row of a code; row 0 for a code outside the table.
const ErrorTableEntry& ErrorEntryOf(int32_t code);

}  // namespace Bootstrapper
