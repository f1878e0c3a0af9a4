// Loading a sector file's offset table and checksum table: read, decipher,
// check every entry against the stored size before any sector is read, and
// decompress the checksums in place.
#include <bit>
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/read/FileData.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// The tables are read straight into words.
static_assert(std::endian::native == std::endian::little);

void PushValidateError(SectorReadHandler* handler, uint32_t index, uint32_t entry, uint32_t previous) {
    const FileRecord* record = handler->Owner();
    Korvanta::Vessa::PushError(
        ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail to validate %u %u %u entry: %lld %llu %llu %u %d",
        "ValidateSectorTable", index, entry, previous, static_cast<long long>(record->m_block.m_position),
        static_cast<unsigned long long>(record->m_block.m_storedSize),
        static_cast<unsigned long long>(record->m_block.m_fileSize), record->m_block.m_flags,
        int(record->m_block.m_deltaFlag));
}

// Every error handler refuses here, so the load fails whatever it answers;
// it is asked so that it can log what it saw.
void AskReadChecksumError(FileRecord* record) {
    if (record->m_errorHandler) {
        record->m_errorHandler->HandleReadChecksumError(record);
    }
}

// The offset table ends with a checksum entry unless entry 0 lies less than
// a word above the table of n + 1 entries.
bool HasChecksumEntry(const uint32_t* table, uint32_t n) {
    return uint64_t(table[0]) - (uint64_t(n) + 1) * 4 > 3;
}

}  // namespace

bool InitializeSectorTable(SectorReadHandler* handler) {
    Korvanta::Lock::ScopedMutex lock(handler->Mutex());
    if (handler->TablesLoaded()) {
        return true;
    }
    if (!handler->CheckSectorSizes()) {
        return false;
    }
    const uint32_t n = handler->SectorCount();
    // A file of 0 bytes has no sectors and nothing stored to read.
    if (n == 0) {
        return true;
    }
    const uint64_t storedSize = handler->StoredSize();
    const uint64_t minimumBytes = (uint64_t(n) + 1) * 4;
    const uint64_t tableBytes = minimumBytes + 4;
    if (minimumBytes > storedSize) {
        // Checked before anything is allocated for it.
        PushValidateError(handler, 0, uint32_t(minimumBytes), uint32_t(storedSize));
        return false;
    }
    if (!handler->EnsureTable(n + 2)) {
        Korvanta::Vessa::PushError(
            ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail to read sector table of size:%u, streaming:%d",
            "InitializeSectorTable", uint32_t(tableBytes), handler->ArchiveStreamed() ? 1 : 0);
        return false;
    }
    uint32_t* table = handler->Table();
    std::memset(table, 0, size_t(n + 2) * sizeof(uint32_t));
    // A table without its checksum entry may be the whole of a tiny file.
    const uint32_t readBytes = uint32_t(tableBytes < storedSize ? tableBytes : storedSize);
    if (!handler->PerformRead(table, 0, readBytes)) {
        const bool streamed = handler->ArchiveStreamed();
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR,
                                   "%s - fail to read sector table of size:%u, streaming:%d",
                                   "InitializeSectorTable", uint32_t(tableBytes), streamed ? 1 : 0);
        Korvanta::Vessa::VsaErrorHandler* errors = handler->Owner()->m_errorHandler;
        if (!streamed || !errors ||
            !errors->HandleInitSectorTableError(handler->Owner(), table, 0, readBytes)) {
            return false;
        }
    }
    if (handler->IsEnciphered()) {
        DecryptBlock(table, size_t(tableBytes), handler->FileKey() - 1);
    }
    return ValidateSectorTable(handler);
}

bool ValidateSectorTable(SectorReadHandler* handler) {
    const uint32_t n = handler->SectorCount();
    const uint32_t* table = handler->Table();
    const uint64_t storedSize = handler->StoredSize();
    const uint64_t minimumBytes = (uint64_t(n) + 1) * 4;
    if (table[0] < minimumBytes) {
        PushValidateError(handler, 0, table[0], uint32_t(minimumBytes));
        return false;
    }
    for (uint32_t i = 1; i <= n; ++i) {
        // Each sector's stored bytes must fit inside its expanded bytes: the
        // whole-sector read places them there.
        if (table[i - 1] >= table[i] || table[i] > storedSize ||
            table[i] - table[i - 1] > handler->SectorLength(i - 1)) {
            PushValidateError(handler, i, table[i], table[i - 1]);
            return false;
        }
    }
    return true;
}

bool InitializeChecksumTable(SectorReadHandler* handler) {
    const uint32_t n = handler->SectorCount();
    const uint32_t* table = handler->Table();
    if (handler->IsSingleUnit() || n == 0 || !HasChecksumEntry(table, n) || table[n] == table[n + 1]) {
        handler->SetChecksums(nullptr);
        return true;
    }
    FileRecord* record = handler->Owner();
    const uint64_t tableBytes = uint64_t(n) * 4;
    // An end before the start reads as a huge length and is refused with it.
    const uint32_t length = table[n + 1] - table[n];
    if (length > tableBytes || table[n + 1] > handler->StoredSize()) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail to validate checksum %u %u",
                                   "InitializeChecksumTable", length, uint32_t(tableBytes));
        AskReadChecksumError(record);
        return false;
    }
    auto* checksums = static_cast<uint32_t*>(Korvanta::Memory::Allocate(
        size_t(tableBytes), Korvanta::Memory::kZeroFill, __FILE__, __LINE__, "SectorChecksums"));
    if (!checksums || !handler->PerformRead(checksums, table[n], length)) {
        Korvanta::Memory::Free(checksums);
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - fail to read checksum %u %u",
                                   "InitializeChecksumTable", table[n], length);
        AskReadChecksumError(record);
        return false;
    }
    uint32_t produced = uint32_t(tableBytes);
    if (!System_ArcComp::Decompress(checksums, &produced, checksums, length) || produced != tableBytes) {
        Korvanta::Memory::Free(checksums);
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID, "%s - fail to decompress checksum %u",
                                   "InitializeChecksumTable", length);
        AskReadChecksumError(record);
        return false;
    }
    handler->SetChecksums(checksums);
    return true;
}

}  // namespace System_Vessa
