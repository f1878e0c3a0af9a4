// InitializeTables: the tables of an archive loaded once, on first need,
// under the archive lock: the extended tables when they serve and load, else
// the classic hash, block and hi-block tables (converted to extended ones in
// memory when the archive asks for those), then "(attributes)".
#include "archive/tables/InitializeTables.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/tables/TableHooks.h"
#include "archive/tables/TableRead.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace {

constexpr int32_t kErrorNotLocal = 2100;
// Starting size of the one scratch buffer that the table readers share; they enlarge it when a
// stored table needs more.
constexpr size_t kScratchStartSize = 4096;

// The flag is a plain byte in the record, so accesses here go through this atomic view. The
// release stores pair with the acquire load in AreTablesLoaded: a thread that sees 1 without the
// lock also sees the finished tables. The const_cast is needed because atomic_ref takes a
// non-const object even for loads.
std::atomic_ref<uint8_t> TablesLoadedFlag(const ArchiveRecord* record) {
    return std::atomic_ref<uint8_t>(const_cast<ArchiveRecord*>(record)->m_tablesLoaded);
}

// Fails the load: the archive is left empty and the reason goes to standard error.
bool FailLoad(ArchiveRecord* record, const char* format) __attribute__((format(printf, 2, 0)));

// The format must hold exactly one %s, for the archive's name. ResetTables also marks the tables
// loaded, so a failed load is not tried again.
bool FailLoad(ArchiveRecord* record, const char* format) {
    std::fprintf(stderr, format, record->m_name);
    ResetTables(record, 1);
    return false;
}

bool FailNotLocal(ArchiveRecord* record) {
    ResetTables(record, 1);
    Korvanta::Vessa::ReportError(kErrorNotLocal, "InitializeTables - not local");
    return false;
}

// Whether streaming storage holds the archive-relative range. A range that
// cannot lie in any file counts as local here: its read refuses it.
bool IsArchiveRangeLocal(const ArchiveRecord* record, uint64_t position, uint64_t length) {
    uint64_t offset = 0;
    uint64_t end = 0;
    if (__builtin_add_overflow(uint64_t(record->m_baseOffset), position, &offset) ||
        __builtin_add_overflow(offset, length, &end)) {
        return true;
    }
    Korvanta::File::FileHandle* handle = record->m_file != nullptr && record->m_file->m_record != nullptr
                                             ? record->m_file->m_record->m_fileHandle
                                             : nullptr;
    return Korvanta::Streaming::IsRangeLocal(handle, offset, length);
}

uint64_t BlockTableEnd(const ArchiveRecord* record) {
    // The result is relative to the archive's base, like the header's positions, while
    // m_archiveEnd is a file offset: base 512 and end 10752 give 10240.
    return record->m_header.m_hiBlockTablePosition != 0
               ? record->m_header.m_hiBlockTablePosition
               : uint64_t(record->m_archiveEnd - record->m_baseOffset);
}

bool ClassicRangesLocal(const ArchiveRecord* record) {
    const ArchiveHeader& header = record->m_header;
    const uint64_t hash = HashTablePosition64(header);
    const uint64_t block = BlockTablePosition64(header);
    // The differences may wrap when the header's positions are out of order. With hash at 0x5000
    // and block at 0x3000 the length becomes 2^64 - 0x2000, its end overflows, and the range
    // counts as local; ReadHashTable then refuses the order.
    if (!IsArchiveRangeLocal(record, hash, block - hash) ||
        !IsArchiveRangeLocal(record, block, BlockTableEnd(record) - block)) {
        return false;
    }
    return header.m_hiBlockTablePosition == 0 ||
           IsArchiveRangeLocal(record, header.m_hiBlockTablePosition,
                               2 * uint64_t{header.m_blockTableEntries});
}

// A block entry table left behind by a failed load would make LoadTables return early and
// ExtendedServing choose it, so both tables go together.
void DropExtendedTables(ArchiveRecord* record) {
    record->m_blockEntryTable.Reset();
    record->m_hashEntryTable.Reset();
}

template <typename T>
bool SizeVector(std::vector<T>& vector, size_t count) {
    try {
        vector.assign(count, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <typename T>
void EmptyVector(std::vector<T>& vector) {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<T>().swap(vector);
}

bool AddHiBlockWords(ArchiveRecord* record, Korvanta::Util::HeapBuffer* scratch) {
    const ArchiveHeader& header = record->m_header;
    // One 16-bit word for each block: 1000 entries take 2000 bytes.
    const size_t length = 2 * size_t{header.m_blockTableEntries};
    if (scratch->Size() < length && !scratch->SetSize(length)) {
        return false;
    }
    if (!ReadVerifiedRange(record, scratch->Data(), header.m_hiBlockTablePosition, length,
                           header.m_hiBlockTableMD5)) {
        return false;
    }
    for (size_t i = 0; i < record->m_blocks.size(); ++i) {
        uint16_t high = 0;
        std::memcpy(&high, scratch->Data() + 2 * i, sizeof high);
        // ReadBlockTable left only the low 32 bits in m_position, so the sum cannot carry: high 2
        // and low 0x1000 give 0x200001000. Running this twice would add the high word twice.
        record->m_blocks[i].m_position += uint64_t{high} << 32;
    }
    return true;
}

// Step by step as the tables are found; the caller holds the archive lock.
bool LoadTables(ArchiveRecord* record) {
    // Repeats the loaded test under the lock, since another thread may have finished while this
    // one waited. It also ends a nested call made on this thread before the flag is set.
    if (!record->m_hashes.empty() || record->m_blockEntryTable) {
        return true;
    }
    const ArchiveHeader& header = record->m_header;
    // A hash count of 0 would pass the power-of-two test below, as 0 & (0 - 1) is 0, so it is
    // refused here.
    if (header.m_hashTableEntries == 0 || header.m_blockTableEntries == 0) {
        return FailLoad(record, "Unable to read archive hash/block table: \"%s\"\n");
    }
    Korvanta::Util::HeapBuffer scratch;
    if (!scratch.SetSize(kScratchStartSize)) {
        return FailLoad(record, "Unable to read archive hash table: \"%s\"\n");
    }
    const bool streamed = (record->m_flags & kOpenStreamed) != 0;
    const ExtendedTableHooks* extended = GetExtendedTableHooks();

    bool extendedLoaded = false;
    if (header.m_formatVersion > 1 && UsesExtendedTables(record->m_flags)) {
        if (streamed &&
            (!IsArchiveRangeLocal(record, header.m_betTablePosition, header.m_betTableStoredSize) ||
             !IsArchiveRangeLocal(record, header.m_hetTablePosition, header.m_hetTableStoredSize))) {
            return FailNotLocal(record);
        }
        // Absent hooks or a failed extended load are no error; the classic tables are tried next.
        extendedLoaded = extended != nullptr && extended->m_loadExtendedTables(record);
        if (!extendedLoaded) {
            DropExtendedTables(record);
        }
    }

    if (extendedLoaded) {
        // ExtendedServing chooses the extended tables only while m_blocks is empty.
        EmptyVector(record->m_hashes);
        EmptyVector(record->m_blocks);
    } else {
        if (streamed && !ClassicRangesLocal(record)) {
            return FailNotLocal(record);
        }
        // A hash table is probed with index & (entries - 1), and a header
        // may ask for no more memory than an archive could sensibly use.
        const uint32_t hashEntries = header.m_hashTableEntries;
        // 4096 & 4095 is 0 and passes; 3000 & 2999 is 2992 and fails. The limits are tested before
        // the vector is sized, and it is sized before the read because ReadHashTable requires the
        // header's count of entries.
        if ((hashEntries & (hashEntries - 1)) != 0 || hashEntries > kMaxClassicTableEntries ||
            !SizeVector(record->m_hashes, hashEntries) || !ReadHashTable(record, &scratch)) {
            return FailLoad(record, "Unable to read archive hash table: \"%s\"\n");
        }
        // Blocks are indexed directly, so their count needs a limit but no power of two.
        if (header.m_blockTableEntries > kMaxClassicTableEntries ||
            !SizeVector(record->m_blocks, header.m_blockTableEntries) || !ReadBlockTable(record, &scratch)) {
            return FailLoad(record, "Unable to read archive block table: \"%s\"\n");
        }
        if (header.m_hiBlockTablePosition != 0 && !AddHiBlockWords(record, &scratch)) {
            return FailLoad(record, "Unable to read extended block table: \"%s\"\n");
        }
        // A failed conversion does not fail the load. If only the hash part fails, just that table
        // is dropped.
        if (UsesExtendedTables(record->m_flags) && extended != nullptr &&
            extended->m_buildExtendedTables(record) && !extended->m_buildExtendedHashTable(record)) {
            record->m_hashEntryTable.Reset();
        }
    }

    if (!IsReadingAttributesSkipped()) {
        AttributesReader reader = GetAttributesReader();
        // Runs once the tables are in place. Failure costs only the attributes: a line is printed
        // and the load still succeeds.
        if (reader != nullptr && !reader(record, streamed)) {
            std::fprintf(stderr, "Unable to read extra attributes: \"%s\"\n", record->m_name);
        }
    }
    record->m_md5IndexDone = 0;
    // Stored last, because from here on other threads use the tables without taking the lock.
    TablesLoadedFlag(record).store(1, std::memory_order_release);
    return true;
}

}  // namespace

bool AreTablesLoaded(const ArchiveRecord* record) {
    return TablesLoadedFlag(record).load(std::memory_order_acquire) != 0;
}

bool InitializeTables(ArchiveRecord* record) {
    if (record == nullptr) {
        return false;
    }
    if (AreTablesLoaded(record)) {
        return true;
    }
    // A view's lock is held while its parent's is taken below, so code that needs both must lock
    // the view first.
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    if (record->m_parent != kNullArchiveHandle) {
        ArchiveRecord* parent =
            GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), true);
        const bool loaded = parent != nullptr && InitializeTables(parent);
        ReleaseArchivePtrIfAny(parent);
        // The view's flag mirrors the parent's result; after a failure it stays 0 and the next
        // call asks the parent again.
        TablesLoadedFlag(record).store(loaded ? 1 : 0, std::memory_order_release);
        return loaded;
    }
    return LoadTables(record);
}

// The caller holds the archive lock or is the record's only user. A nonzero hashEntries must be a
// power of two, since probing masks with the count minus one.
void ResetTables(ArchiveRecord* record, uint32_t hashEntries) {
    EmptyVector(record->m_blocks);
    DropExtendedTables(record);
    record->m_header.m_blockTableEntries = 0;
    if (!SizeVector(record->m_hashes, hashEntries)) {
        // Without room for the empty entries the archive is left with none,
        // which every lookup reads as "not found" as well.
        hashEntries = 0;
        EmptyVector(record->m_hashes);
    }
    // All bits set makes m_blockIndex 0xFFFFFFFF, which is kHashEntryEmpty, so a search ends at
    // its first probe.
    std::memset(static_cast<void*>(record->m_hashes.data()), 0xFF,
                sizeof(HashEntry) * record->m_hashes.size());
    record->m_header.m_hashTableEntries = hashEntries;
    record->m_md5Index.clear();
    // With no blocks there is nothing to index, so the index counts as done; LoadTables sets 0
    // instead.
    record->m_md5IndexDone = 1;
    TablesLoadedFlag(record).store(1, std::memory_order_release);
}
