// System_Vessa::SectorReadHandler: the read handler of compressed and
// imploded files (possibly enciphered), which reach their bytes through a
// sector offset table, per-sector transforms and a one-sector cache.
#pragma once

#include <atomic>
#include <cstdint>

#include "archive/sectors/VessaReadHandler.h"
#include "archive/tables/BlockFlags.h"
#include "core/lock/Mutex.h"

namespace System_Vessa {

class SectorReadHandler;

// (destination, expected expanded length, stored bytes (deciphered in
// place), stored length, sector index) -> the sector decoded to exactly the
// expected length.
using SectorTransform = bool (*)(SectorReadHandler* handler, uint8_t* destination, uint32_t expected,
                                 uint8_t* stored, uint32_t storedLength, uint32_t sectorIndex);
// A stored unit into out; *outLength is the capacity on entry and the
// produced length on return; out may overlap in.
using SectorDecompress = bool (*)(void* out, uint32_t* outLength, const void* in, uint32_t inLength);

// Where the sector offset table lives.
enum class SectorTableOwnership : uint32_t {
    kOwned = 0,        // allocated by the handler, freed with it
    kUnallocated = 1,  // the record has no room: allocated when loaded
    kRecordArea = 2,   // the record's table area (or the handler's own single-unit table)
};

// The last sector an unaligned read decoded.
struct SectorCache {
    uint8_t* m_buffer = nullptr;  // one sector's expanded bytes
    uint32_t m_size = 0;          // the longest sector of the file
    int64_t m_index = -1;         // the cached sector, -1 for none
};

class SectorReadHandler : public VessaReadHandler {
public:
    // The placement's sector table area, of its word count, serves when it
    // holds the table; null when the record has none.
    explicit SectorReadHandler(const IOHandlerPlacement& placement);
    ~SectorReadHandler() override;
    SectorReadHandler(const SectorReadHandler&) = delete;
    SectorReadHandler& operator=(const SectorReadHandler&) = delete;

    bool ReadData(void* buffer, uint64_t offset, uint32_t* amount) override;
    bool InitializeAndRead(void* buffer, uint64_t offset, uint32_t* amount) override;
    bool GetPhysicalAddressSpan(uint64_t* offset, uint32_t* amount, bool localCheck) override;
    uint32_t ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset) override;

    // Loads the sector offset table and the checksum table once; with the
    // local check it first makes sure their stored bytes are local, so that
    // nothing waits for streamed storage.
    bool PrepareSectorTables(bool localCheck);
    bool IsSectorTableLocal() const;
    // True without a checksum table; else whether its stored bytes and the
    // raw-chunk digests that cover them are local.
    bool IsSectorLocal() const;
    bool TablesLoaded() const { return m_tablesLoaded.load(std::memory_order_acquire); }

    // The read side's state, kept by this handler and worked by the file
    // data readers.
    uint32_t SectorSize() const { return m_sectorSize; }
    uint32_t SectorCount() const { return m_sectorCount; }
    uint32_t FileKey() const { return m_fileKey; }
    bool IsEnciphered() const { return m_enciphered; }
    bool IsSingleUnit() const { return m_singleUnit; }
    uint32_t* Table() const { return m_table; }
    uint32_t TableEntries() const { return m_tableEntries; }
    const uint32_t* Checksums() const { return m_checksums; }
    SectorTransform Transform() const { return m_transform; }
    SectorDecompress Decompressor() const { return m_decompress; }
    SectorCache& Cache() { return m_cache; }
    uint32_t FirstSector() const { return m_firstSector; }
    uint32_t LastSector() const { return m_lastSector; }
    void SetCurrentRead(uint32_t first, uint32_t last) {
        m_firstSector = first;
        m_lastSector = last;
    }
    // The expanded length of a sector: a full sector, or what the file's
    // last sector holds.
    uint32_t SectorLength(uint32_t index) const;
    uint64_t StoredSize() const;
    uint64_t FileSize() const;
    // Room for n + 2 entries, allocated (zeroed) when the record gave none.
    bool EnsureTable(uint32_t entries);
    // Takes ownership of an n-entry checksum table (null drops the current
    // one) and chooses the transform that checks it.
    void SetChecksums(uint32_t* checksums);
    // The one-sector cache, allocated on first use.
    bool EnsureCache();
    // Whether the sizes fit the 32-bit sector arithmetic; the reason is
    // pushed onto the error chain when they do not.
    bool CheckSectorSizes() const;
    Korvanta::Lock::Mutex* Mutex() { return &m_mutex; }
    void MarkTablesLoaded();
    bool ArchiveStreamed() const { return IsArchiveFileStreamed(Archive()); }

protected:
    bool ReadRange(void* buffer, uint32_t offset, uint32_t amount);

    uint32_t m_sectorSize = 0;
    uint32_t m_fileKey = 0;
    uint32_t* m_table = nullptr;
    uint32_t m_tableEntries = 0;
    uint32_t* m_checksums = nullptr;  // owned; null without checksums
    uint32_t m_firstSector = 0;
    uint32_t m_lastSector = 0;
    uint32_t m_sectorCount = 0;
    SectorCache m_cache;
    SectorTransform m_transform = nullptr;
    SectorDecompress m_decompress = nullptr;
    SectorTableOwnership m_ownership = SectorTableOwnership::kUnallocated;
    Korvanta::Lock::Mutex m_mutex;
    std::atomic<bool> m_tablesLoaded{false};
    bool m_enciphered = false;
    bool m_singleUnit = false;
    uint32_t m_unitTable[3] = {};  // a single unit's table when the record has no area for it
};

}  // namespace System_Vessa
