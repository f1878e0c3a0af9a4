// The constant text records the localised table is filled from.
#pragma once

#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {

// One key and its texts by LocaleIndex; a null text is the enUS one (the
// translated columns not written yet, and csCZ and jaJP, which carry English).
struct TextRecord {
    const char* key;
    const char* texts[kLocaleCount];
};

extern const TextRecord kTextRecords[];
extern const int kTextRecordCount;

}  // namespace Bootstrapper
