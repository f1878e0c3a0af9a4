// The extended hash table made from listfile names, and its place in table
// loading: an archive opened to use extended tables that stores only
// classic ones gets its hash table from "(listfile)".
#include <algorithm>
#include <new>
#include <vector>

#include "archive/extended/BuildExtendedTables.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/special/ListfileText.h"
#include "archive/special/NameList.h"
#include "archive/special/NameTable.h"
#include "core/string/Compare.h"

bool LoadListfileIntoHashEntryTable(ArchiveRecord* record, const char* text, uint64_t length,
                                    bool dropClassicHash) {
    Korvanta::Vessa::NameList names;
    const bool read =
        text != nullptr ? ParseListfileText(&names, text, length) : ReadListfile(&names, record);
    if (!read) {
        if (text != nullptr) {
            return false;
        }
        // Without names no hash table can be built; the archive is sound
        // when it has no listfile to read.
        return SearchClassicHashTable(record, kListfileName, true) < 0;
    }
    // The special files are not listed, yet they must stay reachable once
    // the classic hash table is gone: "(listfile)" and "(attributes)" are
    // read through the new table.
    std::vector<const char*> list;
    try {
        list = names.Names();
        for (const char* special : {kListfileName, kAttributesName, kSignatureName, kPatchMetadataName}) {
            const bool listed = std::any_of(list.begin(), list.end(), [special](const char* name) {
                return Korvanta::String::EqualNoCase(name, special);
            });
            if (!listed) {
                list.push_back(special);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (list.size() > UINT32_MAX) {
        return false;
    }
    return BuildExtendedHashTable(record, list.data(), uint32_t(list.size()), dropClassicHash);
}
