// The constant text records the localised table is filled from.
#pragma once

#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {

// The locales of a record's text columns, in record order (which is not the
// order of the table's maps).
extern const LocaleIndex kRecordLocales[kLocaleCount];

// One key and its texts, column n in the locale kRecordLocales[n]; a null
// text is the enUS one (csCZ and jaJP carry English).
struct TextRecord {
    const char* key;
    const char* texts[kLocaleCount];
};

extern const TextRecord kTextRecords[];
extern const int kTextRecordCount;

}  // namespace Bootstrapper
