// Reading sectors: whole sectors through the caller's buffer (stored bytes
// at its tail, expanded forward into its head), each sector through its
// transform, and unaligned heads and tails through the one-sector cache.
// A read that fails leaves zeros where its bytes would have gone; the cache,
// which holds nothing after a failure, is not zeroed, so that a unit that
// fails costs no more memory than it decoded to.
#include <algorithm>
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/compression/ArcComp.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/read/FileData.h"
#include "archive/records/VsaErrorHandler.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace System_Vessa {
namespace {

struct EntryFacts {
    long long m_position;
    unsigned long long m_storedSize;
    unsigned long long m_fileSize;
    uint32_t m_flags;
    int m_delta;
};

EntryFacts FactsOf(const FileRecord* record) {
    return {static_cast<long long>(record->m_block.m_position),
            static_cast<unsigned long long>(record->m_block.m_storedSize),
            static_cast<unsigned long long>(record->m_block.m_fileSize), record->m_block.m_flags,
            int(record->m_block.m_deltaFlag)};
}

enum class OnFailure { kZeroDestination, kLeaveDestination };

bool DecodeSectors(SectorReadHandler* handler, uint8_t* destination, uint32_t offset, uint32_t amount,
                   OnFailure onFailure);

// A sector that did not decode: its error, and whether the error handler
// lets it through (as zeros).
bool LetFailedSectorThrough(SectorReadHandler* handler, uint32_t index, uint32_t storedLength,
                            uint32_t expanded) {
    const EntryFacts facts = FactsOf(handler->Owner());
    Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_INVALID,
                               "%s - transform error %u, %u %u entry: %lld %llu %llu %u %d", "ProcessSectors",
                               index, storedLength, expanded, facts.m_position, facts.m_storedSize,
                               facts.m_fileSize, facts.m_flags, facts.m_delta);
    Korvanta::Vessa::VsaErrorHandler* errors = handler->Owner()->m_errorHandler;
    return errors != nullptr && errors->HandleProcessSectorError(index);
}

// Units above this whose method has no bound on its ratio (bzip2, LZMA)
// are decoded in steps: their declared length is no measure of their
// content.
constexpr uint32_t kDecodedInStepsAbove = 1u << 20;
constexpr uint32_t kCompressionMulti = 2;  // block flags bits 8-15: the method byte leads each unit

bool DecodesInSteps(SectorReadHandler* handler, uint32_t k) {
    return handler->SectorLength(k) > kDecodedInStepsAbove &&
           ((handler->Owner()->m_block.m_flags >> 8) & 0xFFu) == kCompressionMulti;
}

// The cache, of at least length bytes, zeroed or not.
bool CacheOfLength(SectorCache& cache, uint32_t length, bool zeroed) {
    if (cache.m_buffer == nullptr || cache.m_size < length) {
        Korvanta::Memory::Free(cache.m_buffer);
        cache.m_buffer = static_cast<uint8_t*>(Korvanta::Memory::Allocate(
            length, zeroed ? Korvanta::Memory::kZeroFill : 0, __FILE__, __LINE__, "SectorCache"));
        cache.m_size = cache.m_buffer != nullptr ? length : 0;
        return cache.m_buffer != nullptr;
    }
    if (zeroed) {
        std::memset(cache.m_buffer, 0, length);
    }
    return true;
}

struct StepsSink {
    SectorCache* m_cache;
    uint32_t m_length;
};

bool TakeDecodedUnit(void* context, const uint8_t* data, uint32_t length) {
    auto* sink = static_cast<StepsSink*>(context);
    if (length != sink->m_length || !CacheOfLength(*sink->m_cache, length, false)) {
        return false;
    }
    std::memcpy(sink->m_cache->m_buffer, data, length);
    return true;
}

// Sector k decoded into memory that grows with what decoding yields; the
// cache is sized only once the sector has filled its length. The stored
// bytes lie inside the archive, so reading them costs only real content.
bool LoadSectorInSteps(SectorReadHandler* handler, uint32_t k) {
    SectorCache& cache = handler->Cache();
    cache.m_index = -1;
    const uint32_t* table = handler->Table();
    const uint32_t storedLength = table[k + 1] - table[k];
    const uint32_t length = handler->SectorLength(k);
    auto* stored = static_cast<uint8_t*>(
        Korvanta::Memory::Allocate(storedLength, 0, __FILE__, __LINE__, "SectorStoredUnit"));
    if (stored == nullptr) {
        return false;
    }
    handler->SetCurrentRead(k, k);
    bool ok = handler->PerformRead(stored, table[k], storedLength);
    if (!ok) {
        const EntryFacts facts = FactsOf(handler->Owner());
        Korvanta::Vessa::PushError(
            ARCFILE_ERROR_FILE_IO_ERROR, "%s - PerformRead error %u %u %u %u entry: %lld %llu %llu %u %d",
            "ReadAndDecompressData", k * handler->SectorSize(), table[k], storedLength, length,
            facts.m_position, facts.m_storedSize, facts.m_fileSize, facts.m_flags, facts.m_delta);
    } else {
        StepsSink sink{&cache, length};
        ok = (PrepareStoredUnit(handler, stored, storedLength, k) &&
              System_ArcComp::DecompressInSteps(stored, storedLength, length, &TakeDecodedUnit, &sink)) ||
             (LetFailedSectorThrough(handler, k, storedLength, length) && CacheOfLength(cache, length, true));
    }
    Korvanta::Memory::Free(stored);
    if (ok) {
        cache.m_index = k;
    }
    return ok;
}

// Fills the cache with sector k; the cache holds nothing after a failure.
bool LoadCachedSector(SectorReadHandler* handler, uint32_t k) {
    SectorCache& cache = handler->Cache();
    if (cache.m_index == int64_t(k)) {
        return true;
    }
    if (!IsExpansionPlausible(handler, k)) {
        return false;
    }
    if (DecodesInSteps(handler, k)) {
        return LoadSectorInSteps(handler, k);
    }
    // The cache is made for the first sector that needs it, once that
    // sector has shown it can fill it.
    if (!handler->EnsureCache()) {
        return false;
    }
    const uint32_t length = handler->SectorLength(k);
    if (length > cache.m_size) {
        cache.m_index = -1;
        return false;
    }
    if (!DecodeSectors(handler, cache.m_buffer, k * handler->SectorSize(), length,
                       OnFailure::kLeaveDestination)) {
        cache.m_index = -1;
        return false;
    }
    cache.m_index = k;
    return true;
}

bool DecodeSectors(SectorReadHandler* handler, uint8_t* destination, uint32_t offset, uint32_t amount,
                   OnFailure onFailure) {
    const uint32_t sectorSize = handler->SectorSize();
    const uint32_t count = handler->SectorCount();
    if (amount == 0 || sectorSize == 0) {
        return amount == 0;
    }
    const uint32_t first = offset / sectorSize;
    const uint32_t last = uint32_t((uint64_t(offset) + amount - 1) / sectorSize);
    const uint32_t* table = handler->Table();
    if (last >= count || !table) {
        return false;
    }
    handler->SetCurrentRead(first, last);
    const uint32_t storedLength = table[last + 1] - table[first];
    const uint64_t expanded = uint64_t(handler->SectorLength(last)) + uint64_t(last - first) * sectorSize;
    // The validated table keeps every sector within its expanded length, so
    // the stored bytes fit in the destination; a caller asking for less than
    // whole sectors is refused rather than written past.
    const auto clear = [&] {
        if (onFailure == OnFailure::kZeroDestination) {
            std::memset(destination, 0, amount);
        }
    };
    if (expanded != amount || storedLength > expanded) {
        clear();
        Korvanta::Vessa::PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - stored %u bytes for %u expanded at %u",
                                   "ReadAndDecompressData", storedLength, amount, offset);
        return false;
    }
    uint8_t* stored = destination + (expanded - storedLength);
    if (!handler->PerformRead(stored, table[first], storedLength)) {
        clear();
        const EntryFacts facts = FactsOf(handler->Owner());
        Korvanta::Vessa::PushError(
            ARCFILE_ERROR_FILE_IO_ERROR, "%s - PerformRead error %u %u %u %u entry: %lld %llu %llu %u %d",
            "ReadAndDecompressData", offset, table[first], storedLength, uint32_t(expanded), facts.m_position,
            facts.m_storedSize, facts.m_fileSize, facts.m_flags, facts.m_delta);
        return false;
    }
    if (!ProcessSectors(handler, stored, destination)) {
        clear();
        return false;
    }
    return true;
}

}  // namespace

bool ReadAndDecompressData(SectorReadHandler* handler, uint8_t* destination, uint32_t offset,
                           uint32_t amount) {
    return DecodeSectors(handler, destination, offset, amount, OnFailure::kZeroDestination);
}

bool ProcessSectors(SectorReadHandler* handler, uint8_t* stored, uint8_t* destination) {
    const uint32_t* table = handler->Table();
    const SectorTransform transform = handler->Transform();
    for (uint32_t i = handler->FirstSector(); i <= handler->LastSector(); ++i) {
        const uint32_t storedLength = table[i + 1] - table[i];
        const uint32_t expanded = handler->SectorLength(i);
        if (!transform(handler, destination, expanded, stored, storedLength, i)) {
            if (!LetFailedSectorThrough(handler, i, storedLength, expanded)) {
                return false;
            }
            // A sector let through reads as zeros: neither stored nor
            // half-decoded bytes reach the caller. The output lies before
            // the next sector's stored bytes.
            std::memset(destination, 0, expanded);
        }
        stored += storedLength;
        destination += expanded;
    }
    return true;
}

bool ReadPartialSectors(SectorReadHandler* handler, uint8_t* destination, uint32_t offset, uint32_t amount) {
    const uint32_t sectorSize = handler->SectorSize();
    const uint64_t fileSize = handler->FileSize();
    if (amount == 0) {
        return true;
    }
    if (sectorSize == 0 || uint64_t(offset) + amount > fileSize) {
        return false;
    }
    uint8_t* const start = destination;
    const uint32_t total = amount;
    const uint64_t end = uint64_t(offset) + amount;
    const bool endsAligned = end == fileSize || end % sectorSize == 0;
    const SectorCache& cache = handler->Cache();
    bool ok = true;

    const uint32_t head = offset % sectorSize;
    if (head != 0) {
        const uint32_t k = offset / sectorSize;
        ok = LoadCachedSector(handler, k);
        if (ok) {
            const uint32_t part = std::min(handler->SectorLength(k) - head, amount);
            std::memcpy(destination, cache.m_buffer + head, part);
            destination += part;
            offset += part;
            amount -= part;
        }
    }
    if (ok && amount >= sectorSize) {
        const uint32_t middle = endsAligned ? amount : amount - amount % sectorSize;
        ok = ReadAndDecompressData(handler, destination, offset, middle);
        destination += middle;
        offset += middle;
        amount -= middle;
    }
    if (ok && amount > 0) {
        const uint32_t k = offset / sectorSize;
        ok = LoadCachedSector(handler, k);
        if (ok) {
            std::memcpy(destination, cache.m_buffer, amount);
        }
    }
    if (!ok) {
        std::memset(start, 0, total);
    }
    return ok;
}

}  // namespace System_Vessa
