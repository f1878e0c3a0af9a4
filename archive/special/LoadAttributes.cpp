// "(attributes)" read while an archive's tables load; registered with the
// table loader when the library is loaded.
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/Attributes.h"
#include "archive/special/AttributesFormat.h"
#include "archive/special/NameTable.h"
#include "archive/special/SpecialFileRead.h"
#include "archive/tables/TableHooks.h"
#include "core/memory/Memory.h"

namespace {

// Reads the special file whole, with its size checked against the header's block count by a
// callback, and passes the bytes to ApplyAttributes. A missing file counts as success, any other
// failed read as failure.
bool SizeAccepted(ArchiveRecord* record, uint64_t size, void*) {
    return AcceptAttributesSize(size, record->m_header.m_blockTableEntries);
}

// The comma expression makes the call during static initialisation; the constant itself only holds
// true.
[[maybe_unused]] const bool g_registered = (RegisterAttributesReader(LoadAttributes), true);

}  // namespace

bool LoadAttributes(ArchiveRecord* record, bool checkLocal) {
    const uint64_t blocks = record->m_header.m_blockTableEntries;
    // One block allows 520 bytes; a count above the cap gives 0.
    const uint64_t limit =
        blocks <= kMaxAttributeBlocks ? blocks * kAttributesBytesPerBlock + kAttributesHeadSize : 0;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    switch (
        ReadSpecialFile(record, kAttributesName, limit, 0, checkLocal, SizeAccepted, nullptr, &data, &size)) {
        case SpecialFileRead::kMissing:
            return true;
        case SpecialFileRead::kRead:
            break;
        default:
            return false;
    }
    const bool applied = ApplyAttributes(record, data, size);
    // The buffer is freed whatever the outcome, so ApplyAttributes must not keep pointers into it.
    Korvanta::Memory::Free(data);
    return applied;
}
