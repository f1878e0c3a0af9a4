// The sector handler: its construction from the block entry, the choice
// between whole-sector and unaligned reads, the loading of its tables, the
// physical span of a range, and the locality of the tables' stored bytes.
#include "archive/sectors/SectorReadHandler.h"

#include <algorithm>

#include "archive/ArcFile.h"
#include "archive/cipher/ArchiveCipher.h"
#include "archive/compression/ArcComp.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/read/FileData.h"
#include "archive/records/SectorSizing.h"
#include "archive/records/VsaErrorHandler.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

// Serves byte ranges of files kept as separately encoded sectors. Construction settles the sector
// size, key and decompressor from the block entry and, unless the file is a single unit, installs
// a read entry that loads the tables first. That first read fills the offset and checksum tables
// under the mutex and switches the entry to plain reads, which check the range and hand it to the
// whole-sector or the partial reader. Those readers work on the table, cache and transform held
// here, so the tables must be loaded before a sector is located.
constexpr uint32_t kCompressionByteDecompress = 2;

// Bytes of digests that cover [offset, offset + length) of the stored bytes.
uint64_t CoveringDigestStart(uint64_t offset, uint32_t chunkSize) {
    return 16 * (offset / chunkSize);
}
uint64_t CoveringDigestLength(uint64_t offset, uint64_t length, uint32_t chunkSize) {
    // Without this return, offset + length - 1 would name the byte before the range, or wrap at
    // offset 0.
    if (length == 0) {
        return 0;
    }
    // Counts the chunks from the first to the last byte touched, 16 digest bytes for each. With
    // 65536-byte chunks, 10 bytes at 65530 end at byte 65539, touching chunks 0 and 1, so 32. The
    // - 1 keeps a range that ends on a chunk boundary from counting the next chunk.
    return 16 * ((offset + length - 1) / chunkSize - offset / chunkSize + 1);
}

}  // namespace

SectorReadHandler::SectorReadHandler(const IOHandlerPlacement& placement) : VessaReadHandler(placement) {
    FileRecord* owner = placement.m_owner;
    uint32_t* tableArea = placement.m_sectorTable;
    const uint32_t tableEntries = placement.m_sectorTableWords;
    Korvanta::Lock::MutexCreate(&m_mutex);
    const ArchiveRecord* archive = Archive();
    m_sectorSize = archive ? archive->m_sectorSize : 0;
    // Without a usable area the ownership stays kUnallocated, and EnsureTable allocates the table
    // later.
    if (tableArea && tableEntries > 0) {
        m_table = tableArea;
        m_tableEntries = tableEntries;
        m_ownership = SectorTableOwnership::kRecordArea;
    }
    const uint32_t flags = owner ? owner->m_block.m_flags : 0;
    const uint64_t fileSize = FileSize();
    const uint64_t storedSize = StoredSize();
    if (flags & kBlockSingleUnit) {
        // One unit holds the whole file: its table is known without reading.
        m_singleUnit = true;
        // Also set when m_unitTable serves below: that array is a member, and only kOwned tables
        // are passed to Free.
        m_ownership = SectorTableOwnership::kRecordArea;
        if (!m_table || m_tableEntries < 2) {
            m_table = m_unitTable;
            m_tableEntries = 3;
        }
        m_table[0] = 0;
        m_table[1] = uint32_t(std::min<uint64_t>(storedSize, UINT32_MAX));
        // With the file size as sector size, the general sector arithmetic sees sector 0 as the
        // whole file.
        m_sectorSize = uint32_t(std::min<uint64_t>(fileSize, UINT32_MAX));
        m_sectorCount = fileSize ? 1 : 0;
        m_tablesLoaded.store(true, std::memory_order_release);
    } else {
        // The qualified name reaches the free function, which the member SectorCount() would
        // otherwise hide.
        m_sectorCount =
            uint32_t(std::min<uint64_t>(System_Vessa::SectorCount(fileSize, m_sectorSize), UINT32_MAX));
        SetReadEntry(true);
    }
    if (flags & kBlockCipherMask) {
        m_enciphered = true;
        // The owner is not null here, because flags are 0 without one.
        m_fileKey = FileKeyForBlock(owner->m_name, owner->m_block.m_position, fileSize, flags);
    }
    // The second byte of the flags selects the decompressor: 0x0200 gives 2 and Decompress, any
    // other value DecompressImploded.
    m_decompress = ((flags >> 8) & 0xFF) == kCompressionByteDecompress ? &System_ArcComp::Decompress
                                                                       : &System_ArcComp::DecompressImploded;
    // No checksums exist yet; SetChecksums chooses again once they are loaded.
    m_transform = ChooseSectorTransform(m_enciphered, false);
}

SectorReadHandler::~SectorReadHandler() {
    Korvanta::Memory::Free(m_checksums);
    Korvanta::Memory::Free(m_cache.m_buffer);
    if (m_ownership == SectorTableOwnership::kOwned) {
        Korvanta::Memory::Free(m_table);
    }
    Korvanta::Lock::MutexDestroy(&m_mutex);
}

uint64_t SectorReadHandler::StoredSize() const {
    return m_owner ? m_owner->m_block.m_storedSize : 0;
}

uint64_t SectorReadHandler::FileSize() const {
    return m_owner ? m_owner->m_block.m_fileSize : 0;
}

uint32_t SectorReadHandler::SectorLength(uint32_t index) const {
    // A file of 10000 bytes in 4096-byte sectors has three: indexes 0 and 1 give 4096, index 2
    // gives 10000 - 8192 = 1808. The test for a zero count keeps m_sectorCount - 1 from wrapping.
    if (m_sectorCount == 0 || index + 1 < m_sectorCount) {
        return m_sectorSize;
    }
    return uint32_t(FileSize() - uint64_t(m_sectorCount - 1) * m_sectorSize);
}

bool SectorReadHandler::CheckSectorSizes() const {
    const uint64_t fileSize = FileSize();
    const uint64_t storedSize = StoredSize();
    const ArchiveRecord* archive = Archive();
    // The block is checked against the archive's sector size, as m_sectorSize holds the file size
    // for a single unit. The second condition guards the divisions by m_sectorSize in ReadRange
    // and GetPhysicalAddressSpan.
    if (m_owner && FitsSectorArithmetic(m_owner->m_block, archive ? archive->m_sectorSize : 0) &&
        (fileSize == 0 || m_sectorSize != 0)) {
        return true;
    }
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - sizes do not fit sectors %llu %llu %u",
                               "CheckSectorSizes", static_cast<unsigned long long>(fileSize),
                               static_cast<unsigned long long>(storedSize), m_sectorSize);
    return false;
}

bool SectorReadHandler::EnsureTable(uint32_t entries) {
    if (m_table && m_tableEntries >= entries) {
        return true;
    }
    size_t bytes = 0;
    if (!Korvanta::Memory::CheckedMul(entries, sizeof(uint32_t), &bytes)) {
        return false;
    }
    auto* table = static_cast<uint32_t*>(
        Korvanta::Memory::Allocate(bytes, Korvanta::Memory::kZeroFill, __FILE__, __LINE__, "SectorTable"));
    if (!table) {
        return false;
    }
    // The old table is released only after the new allocation succeeded, so a failure leaves the
    // handler as it was. Its entries are not copied, and pointers taken from Table() before this
    // point become stale.
    if (m_ownership == SectorTableOwnership::kOwned) {
        Korvanta::Memory::Free(m_table);
    }
    m_table = table;
    m_tableEntries = entries;
    m_ownership = SectorTableOwnership::kOwned;
    return true;
}

void SectorReadHandler::SetChecksums(uint32_t* checksums) {
    Korvanta::Memory::Free(m_checksums);
    m_checksums = checksums;
    // Changed together with the pointer, so that the transform in use matches whether checksums
    // are present.
    m_transform = ChooseSectorTransform(m_enciphered, checksums != nullptr);
}

bool SectorReadHandler::EnsureCache() {
    if (m_cache.m_buffer) {
        return true;
    }
    // A file shorter than a sector needs only its own length: 1000 bytes with 4096-byte sectors
    // take 1000. An empty file gets no cache.
    const uint32_t size = uint32_t(std::min<uint64_t>(m_sectorSize, FileSize()));
    if (size == 0) {
        return false;
    }
    // Not zeroed: a sector is only ever read from the cache after it was
    // decoded into it, so pages are taken as decoding fills them.
    m_cache.m_buffer =
        static_cast<uint8_t*>(Korvanta::Memory::Allocate(size, 0, __FILE__, __LINE__, "SectorCache"));
    if (!m_cache.m_buffer) {
        return false;
    }
    m_cache.m_size = size;
    m_cache.m_index = -1;
    return true;
}

void SectorReadHandler::MarkTablesLoaded() {
    // The release store pairs with the acquire load in TablesLoaded, so a thread that sees true
    // also sees the filled tables.
    m_tablesLoaded.store(true, std::memory_order_release);
    SetReadEntry(false);
}

uint32_t SectorReadHandler::ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset) {
    // Skips the parent's limit by stored size, since offsets here count expanded bytes: a file of
    // 1000 bytes stored in 400 must stay readable past 400.
    return IOHandler::ClampReadAmount(amount, record, offset);
}

bool SectorReadHandler::ReadRange(void* buffer, uint32_t offset, uint32_t amount) {
    if (!TablesLoaded() && !PrepareSectorTables(false)) {
        return false;
    }
    uint8_t* destination = static_cast<uint8_t*>(buffer);
    const uint64_t end = uint64_t(offset) + amount;
    // With 4096-byte sectors and a file of 10000, 5904 bytes at 4096 end at the file's end and go
    // to the whole-sector reader; 100 bytes at 4096 end inside a sector and go to the partial one.
    const bool aligned = offset % m_sectorSize == 0 && (end == FileSize() || end % m_sectorSize == 0);
    return aligned ? ReadAndDecompressData(this, destination, offset, amount)
                   : ReadPartialSectors(this, destination, offset, amount);
}

bool SectorReadHandler::ReadData(void* buffer, uint64_t offset, uint32_t* amount) {
    const uint32_t count = *amount;
    if (count == 0) {
        return true;
    }
    if (!CheckSectorSizes()) {
        return false;
    }
    const uint64_t fileSize = FileSize();
    // Testing offset first keeps fileSize - offset from wrapping, and comparing by subtraction
    // avoids an overflowing sum.
    if (offset > fileSize || count > fileSize - offset) {
        Korvanta::Vessa::PushError(
            ARCFILE_ERROR_INVALID_PARAMETER, "%s - range %llu %u outside the file %llu", "ReadData",
            static_cast<unsigned long long>(offset), count, static_cast<unsigned long long>(fileSize));
        return false;
    }
    if (ReadRange(buffer, uint32_t(offset), count)) {
        return true;
    }
    const ArchiveRecord* archive = Archive();
    if (!archive || IsArchiveFileStreamed(archive)) {
        return false;
    }
    // A repair by the error handler counts as a successful read; it is given the caller's buffer
    // and the same range.
    Korvanta::Vessa::VsaErrorHandler* errors = m_owner->m_errorHandler;
    if (errors &&
        errors->HandleNonStreamableFileError(m_owner, buffer, static_cast<int64_t>(offset), count)) {
        return true;
    }
    Korvanta::Vessa::PushError(ARCFILE_ERROR_INVALID_PARAMETER,
                               "%s - fail to repair non-streamed file offset %lld amount %d", "ReadData",
                               static_cast<long long>(offset), static_cast<int>(count));
    return false;
}

bool SectorReadHandler::InitializeAndRead(void* buffer, uint64_t offset, uint32_t* amount) {
    // If the tables fail to load, ReadData and its repair step are not reached, and the read entry
    // stays unchanged, so the next read tries to load again.
    if (PrepareSectorTables(false) && ReadData(buffer, offset, amount)) {
        return true;
    }
    Korvanta::Vessa::PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - fail to repair offset %lld amount %d",
                               "InitializeAndRead", static_cast<long long>(offset),
                               static_cast<int>(*amount));
    return false;
}

bool SectorReadHandler::PrepareSectorTables(bool localCheck) {
    // Whoever asks first loads; everyone else finds the tables loaded.
    Korvanta::Lock::ScopedMutex lock(&m_mutex);
    if (TablesLoaded()) {
        return true;
    }
    if (localCheck && !IsSectorTableLocal()) {
        return false;
    }
    if (!InitializeSectorTable(this)) {
        return false;
    }
    // Has to follow the offset table's loading, because the last two entries of that table tell
    // where the checksums are stored.
    if (localCheck && !IsSectorLocal()) {
        return false;
    }
    if (!InitializeChecksumTable(this)) {
        return false;
    }
    MarkTablesLoaded();
    return true;
}

bool SectorReadHandler::IsSectorTableLocal() const {
    const ArchiveRecord* archive = Archive();
    const FileRecord* file = ArchiveFileRecord(archive);
    if (!file) {
        return true;
    }
    const uint64_t start = uint64_t(file->m_baseOffset) + uint64_t(m_baseOffset);
    // The table is not loaded yet, so its length is taken from the sector count, allowing for the
    // checksum entry: 3 sectors give 5 entries, 20 bytes.
    const uint64_t tableBytes = (uint64_t(m_sectorCount) + 2) * 4;
    if (!Korvanta::Streaming::IsRangeLocal(file->m_fileHandle, start, tableBytes)) {
        return false;
    }
    const uint32_t chunkSize = ArchiveRawChunkSize(archive);
    // The table begins at stored offset 0, so rounding its length up to whole chunks gives the
    // digests needed.
    const uint64_t digests = chunkSize ? 16 * ((tableBytes + chunkSize - 1) / chunkSize) : 0;
    // The digests lie directly behind the file's stored bytes.
    return Korvanta::Streaming::IsRangeLocal(file->m_fileHandle, start + StoredSize(), digests);
}

bool SectorReadHandler::IsSectorLocal() const {
    const uint32_t n = m_sectorCount;
    if (m_singleUnit || !m_table || m_tableEntries < uint64_t(n) + 2) {
        return true;
    }
    const uint64_t tableEnd = (uint64_t(n) + 1) * 4;
    // The first entry is where sector 0 starts, so it shows how long the table is. With 3 sectors,
    // four entries end at 16: a first entry of 16 leaves no room for a checksum entry, while 20
    // does. The checksums then occupy the bytes from entry 3 to entry 4, which must not be an
    // empty range.
    if (m_table[0] < tableEnd || m_table[0] - tableEnd <= 3 || m_table[n] >= m_table[n + 1]) {
        return true;  // no checksum table
    }
    const ArchiveRecord* archive = Archive();
    const FileRecord* file = ArchiveFileRecord(archive);
    if (!file) {
        return true;
    }
    const uint64_t start = uint64_t(file->m_baseOffset) + uint64_t(m_baseOffset);
    const uint64_t offset = m_table[n];
    const uint64_t length = uint64_t(m_table[n + 1]) - m_table[n];
    if (!Korvanta::Streaming::IsRangeLocal(file->m_fileHandle, start + offset, length)) {
        return false;
    }
    const uint32_t chunkSize = ArchiveRawChunkSize(archive);
    if (chunkSize == 0) {
        return true;
    }
    return Korvanta::Streaming::IsRangeLocal(file->m_fileHandle,
                                             start + StoredSize() + CoveringDigestStart(offset, chunkSize),
                                             CoveringDigestLength(offset, length, chunkSize));
}

bool SectorReadHandler::GetPhysicalAddressSpan(uint64_t* offset, uint32_t* amount, bool localCheck) {
    const uint64_t fileSize = FileSize();
    const uint64_t storedSize = StoredSize();
    if (!CheckSectorSizes()) {
        return false;
    }
    if (*offset >= fileSize) {
        *offset = storedSize;
        *amount = 0;
        return true;
    }
    // A request for the whole file is answered from the block entry alone, without loading tables.
    if (*offset == 0 && *amount >= fileSize) {
        *amount = uint32_t(storedSize);
        return true;
    }
    if (!TablesLoaded() && !PrepareSectorTables(localCheck)) {
        Korvanta::Vessa::PushError(ARCFILE_ERROR_INVALID_PARAMETER,
                                   "%s - fail to initialize sector table for read offset %lld amount %d",
                                   "GetPhysicalAddressSpan", static_cast<long long>(*offset),
                                   static_cast<int>(*amount));
        return false;
    }
    // A unit decodes only as a whole, so any part of it needs all its stored bytes.
    if (m_singleUnit) {
        *offset = 0;
        *amount = m_table[1];
        return true;
    }
    const uint32_t first = uint32_t(*offset / m_sectorSize);
    // The end is limited to the last sector: with a file of 10000 and 4096-byte sectors, 6000
    // bytes at 5000 give first 1 and last 2, so the span runs from entry 1 to entry 3. The sector
    // count is not 0 here, since an empty file returned earlier.
    const uint32_t last = uint32_t(std::min<uint64_t>((*offset + *amount) / m_sectorSize, m_sectorCount - 1));
    uint64_t spanOffset = m_table[first];
    uint32_t spanAmount = m_table[last + 1] - m_table[first];
    HArcFile cell{m_underlying};
    // Works on local copies, so a failure leaves the caller's offset and amount untouched.
    if (!HArcFile::GetPhysicalAddressSpan(&cell, &spanOffset, &spanAmount, localCheck)) {
        return false;
    }
    *offset = spanOffset;
    *amount = spanAmount;
    return true;
}

}  // namespace System_Vessa
