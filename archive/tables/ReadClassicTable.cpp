// One classic table as stored: enciphered as a whole, and compressed as one
// unit when it is stored shorter than its entries. The MD5 covers the stored
// bytes.
#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/tables/TableRead.h"

bool ReadClassicTable(const ClassicTableRead& read) {
    const uint64_t position = (uint64_t{read.m_positionHigh16} << 32) | read.m_positionLow;
    if (read.m_storedSize == read.m_expectedSize) {
        if (!ReadVerifiedRange(read.m_record, read.m_destination, position, read.m_expectedSize,
                               read.m_expectedMD5)) {
            return false;
        }
        System_Vessa::DecryptBlock(read.m_destination, size_t(read.m_expectedSize), read.m_key);
        return true;
    }
    // A compressed unit is always shorter than what it holds: a longer one
    // was never written, and would only make the scratch buffer grow.
    if (read.m_storedSize > read.m_expectedSize || read.m_expectedSize > UINT32_MAX) {
        return false;
    }
    Korvanta::Util::HeapBuffer* scratch = read.m_scratch;
    if (scratch->Size() < read.m_storedSize && !scratch->SetSize(size_t(read.m_storedSize))) {
        return false;
    }
    if (!ReadVerifiedRange(read.m_record, scratch->Data(), position, read.m_storedSize, read.m_expectedMD5)) {
        return false;
    }
    System_Vessa::DecryptBlock(scratch->Data(), size_t(read.m_storedSize), read.m_key);
    uint32_t produced = uint32_t(read.m_expectedSize);
    return System_ArcComp::Decompress(read.m_destination, &produced, scratch->Data(), uint32_t(read.m_storedSize)) &&
           produced == read.m_expectedSize;
}
