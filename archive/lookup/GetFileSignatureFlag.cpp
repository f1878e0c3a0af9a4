// GetFileSignatureFlag: the signature flag of a name's block, looked up over
// every open archive.
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/BlockEntries.h"

bool GetFileSignatureFlag(const char* name) {
    ArchiveRecord* record = nullptr;
    int32_t blockIndex = -1;
    const int32_t status =
        GetFileBlockEntry(0, 0, name, nullptr, 0, nullptr, &record, &blockIndex, nullptr, 0, 0xFFFFFFFF);
    const bool flag = status == kLookupInArchive && record != nullptr && blockIndex >= 0 &&
                      GetSignatureFlag(record, static_cast<uint32_t>(blockIndex));
    ReleaseArchivePtrIfAny(record);
    return flag;
}
