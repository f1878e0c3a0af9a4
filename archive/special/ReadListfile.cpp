// "(listfile)" read whole into one chunk of the name list and split into
// names in place.
#include "archive/special/ListfileText.h"
#include "archive/special/NameList.h"
#include "archive/special/NameTable.h"
#include "archive/special/SpecialFileRead.h"
#include "core/memory/Memory.h"

bool ReadListfile(Korvanta::Vessa::NameList* nameList, ArchiveRecord* record) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (ReadSpecialFile(record, kListfileName, kMaxListfileSize, 0, false, nullptr, nullptr, &data, &size) !=
        SpecialFileRead::kRead) {
        return false;
    }
    uint8_t* chunk = nameList->AppendFullChunk(size_t(size));
    if (chunk != nullptr && size != 0) {
        Korvanta::Memory::Copy(chunk, data, size_t(size));
    }
    Korvanta::Memory::Free(data);
    return chunk != nullptr && SplitListfileLines(nameList, reinterpret_cast<char*>(chunk), size_t(size));
}
