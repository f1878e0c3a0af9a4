// The per-archive property calls: getters under a reference, setters under
// the archive lock.
#include "archive/ArcFile.h"

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveHeader.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace {

// Answers and changes single properties of an archive named by its handle. A call hands a lambda
// to WithRecord, which looks the record up, runs the lambda on it and otherwise returns the
// fallback given by the call. Field setters ask for the archive lock as well, while most getters
// run under the reference alone. What an output parameter holds after a failed lookup depends on
// whether the call sets it before the lookup or inside the lambda. Sizes for views need care,
// because a view's tables and chunk size come from its parent.
constexpr uint32_t kDefaultSectorSize = 4096;
constexpr uint32_t kAttributeDeltaBits = 8;
// An MD5 digest is 16 bytes; AddChunkMD5Overhead adds one for each started chunk.
constexpr int64_t kChunkDigestSize = 16;

// The record under a reference, locked when asked; fn(record) runs only
// for a valid handle.
template <typename Result, typename Fn>
Result WithRecord(ArchiveHandle handle, bool locked, Result fallback, Fn fn) {
    // The guard lives until the return is done, so fn runs with the reference, and the lock when
    // asked for, still held. A result that pointed into the record would outlive that protection.
    ArchiveLock guard(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), locked);
    ArchiveRecord* record = guard.Record();
    return record != nullptr ? fn(record) : fallback;
}

// The name getters call this before the lookup, so an invalid handle leaves an empty string
// instead of old buffer contents. A null buffer or a size of 0 is left alone.
void ClearBuffer(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

// Formats above 2 take the 64-bit size field; formats up to 2 take the 32-bit field, widened to 64
// bits.
uint64_t ArchiveSize(const ArchiveRecord* record) {
    return record->m_header.m_formatVersion > 2 ? record->m_header.m_archiveSize64
                                                : record->m_header.m_archiveSize32;
}

}  // namespace

bool ArcFileGetArchiveName(ArchiveHandle handle, char* buffer, size_t size) {
    ClearBuffer(buffer, size);
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        Korvanta::String::Copy(buffer, record->m_name, size);
        return true;
    });
}

bool ArcFileGetArchiveDisplayName(ArchiveHandle handle, char* buffer, size_t size) {
    ClearBuffer(buffer, size);
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        // A view opened with an empty sub path has an empty prefix and so shows the plain archive
        // name. A directory archive has an empty m_name, which leads to the prefix alone.
        const char* prefix = record->m_viewPrefix.c_str();
        if (prefix[0] != '\0' && record->m_name[0] != '\0') {
            Korvanta::String::SNPrintf(buffer, size, "%s#%s", record->m_name, prefix);
        } else {
            Korvanta::String::Copy(buffer, prefix[0] != '\0' ? prefix : record->m_name, size);
        }
        return true;
    });
}

bool ArcFileHasArchiveFile(ArchiveHandle handle, bool* out) {
    *out = WithRecord(handle, false, false, [](ArchiveRecord* record) { return record->m_file != nullptr; });
    return true;
}

bool ArcFileIsView(ArchiveHandle handle, bool* out) {
    // For an invalid handle the lambda does not run and *out keeps its old value, so the return
    // value must be checked first.
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        *out = record->m_parent != 0;
        return true;
    });
}

bool ArcFileHasTables(ArchiveHandle handle) {
    return WithRecord(handle, false, false, [](ArchiveRecord* record) {
        // Opening a view fills in no header fields, so a view counts as having tables because of
        // its parent. Otherwise both tables need entries: 16 hash entries with 0 block entries
        // give false.
        return record->m_parent != 0 ||
               (record->m_header.m_hashTableEntries != 0 && record->m_header.m_blockTableEntries != 0);
    });
}

bool ArcFileGetArchiveFile(ArchiveHandle handle, HArcFile** outFile) {
    *outFile = nullptr;
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        // A directory archive has no m_file and ends here with *outFile still null.
        if (record->m_file == nullptr || record->m_file->m_record == nullptr) {
            return false;
        }
        *outFile = HArcFile::Make(record->m_file->m_record);
        return *outFile != nullptr;
    });
}

uint64_t ArcFileGetArchiveSize(ArchiveHandle handle) {
    // Result is deduced from the fallback alone, so its type has to be spelled out. A plain 0
    // would make Result an int and cut a size above 2 GiB.
    return WithRecord(handle, false, uint64_t{0}, [](ArchiveRecord* record) { return ArchiveSize(record); });
}

uint32_t ArcFileGetBlockCount(ArchiveHandle handle) {
    return WithRecord(handle, false, 0u,
                      [](ArchiveRecord* record) { return record->m_header.m_blockTableEntries; });
}

uint32_t ArcFileGetFormatVersion(ArchiveHandle handle) {
    return WithRecord(handle, false, 0u,
                      [](ArchiveRecord* record) { return uint32_t{record->m_header.m_formatVersion}; });
}

uint32_t ArcFileGetHeaderSize(ArchiveHandle handle) {
    return WithRecord(handle, false, 0u, [](ArchiveRecord* record) { return record->m_header.m_headerSize; });
}

uint32_t ArcFileGetSectorSize(ArchiveHandle handle) {
    return WithRecord(handle, false, kDefaultSectorSize,
                      [](ArchiveRecord* record) { return record->m_sectorSize; });
}

uint32_t ArcFileGetRawChunkSize(ArchiveHandle handle) {
    return WithRecord(handle, false, 0u, [](ArchiveRecord* record) {
        // The chunk size counts only when the header has the version 3 size; any other header size
        // gives 0, the same answer as an invalid handle.
        return record->m_header.m_headerSize == kHeaderSizeVersion3 ? record->m_header.m_rawChunkSize : 0u;
    });
}

int32_t ArcFileGetRawChunkRequest(ArchiveHandle handle) {
    return WithRecord(handle, false, 0, [](ArchiveRecord* record) { return record->m_rawChunkRequest; });
}

bool ArcFileGetBaseOffset(ArchiveHandle handle, int64_t* out) {
    // *out is written only for a valid handle, unlike in ArcFileGetPriority, which sets it to 0
    // before the lookup.
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        *out = record->m_baseOffset;
        return true;
    });
}

bool ArcFileGetPriority(ArchiveHandle handle, int32_t* out) {
    *out = 0;
    return WithRecord(handle, false, false, [&](ArchiveRecord* record) {
        *out = record->m_priority;
        return true;
    });
}

bool ArcFileHasDeltaBits(ArchiveHandle handle) {
    return WithRecord(handle, false, false, [](ArchiveRecord* record) {
        // Tests one bit of the attribute flags: 12 (8 + 4) gives true, 7 (4 + 2 + 1) gives false.
        return (record->m_attributeFlags & kAttributeDeltaBits) != 0;
    });
}

uint16_t ArcFileGetLocale(ArchiveHandle handle) {
    return WithRecord(handle, false, uint16_t{0}, [](ArchiveRecord* record) { return record->m_locale; });
}

void ArcFileSetLocale(ArchiveHandle handle, uint16_t locale) {
    // The true returned by the lambda only satisfies WithRecord. This setter drops the result, so
    // its caller is not told of an invalid handle.
    WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        record->m_locale = locale;
        return true;
    });
}

void ArcFileSetPlatform(ArchiveHandle handle, uint8_t platform) {
    WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        record->m_platform = platform;
        return true;
    });
}

bool ArcFileGetChecksumFlags(ArchiveHandle handle, uint32_t* out) {
    // This getter takes the archive lock, as the matching setter does, so it cannot run in the
    // middle of a locked change to the flags.
    return WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        *out = record->m_checksumFlags;
        return true;
    });
}

bool ArcFileSetChecksumFlags(ArchiveHandle handle, uint32_t value) {
    return WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        record->m_checksumFlags = value;
        return true;
    });
}

void ArcFileSetCompression(ArchiveHandle handle, uint32_t count, const CompressionPass* passes) {
    WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        // Null passes clear the list whatever count says. With count at 0 the range below is
        // empty, and assign replaces the old list with nothing.
        if (passes == nullptr) {
            count = 0;
        }
        record->m_compression.assign(passes, passes + count);
        return true;
    });
}

uint32_t ArcFileGetUserValue(ArchiveHandle handle) {
    return WithRecord(handle, false, 0u, [](ArchiveRecord* record) { return record->m_userValue; });
}

void ArcFileSetUserValue(ArchiveHandle handle, uint32_t value) {
    WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        record->m_userValue = value;
        return true;
    });
}

bool ArcFileExcludeFromSearch(ArchiveHandle handle, bool include) {
    return WithRecord(handle, true, false, [&](ArchiveRecord* record) {
        // This is a counter and not a switch: after two calls with include false it takes two
        // calls with include true to get back to the starting value.
        record->m_searchExclusion.fetch_add(include ? -1 : 1);
        return true;
    });
}

bool ArcFileIsArchiveComplete(ArchiveHandle handle) {
    return WithRecord(handle, false, false, [](ArchiveRecord* record) {
        // A directory archive has no file to measure and is reported as not complete.
        if (record->m_file == nullptr) {
            return false;
        }
        // The archive's file answers its size from the archive's base on;
        // the archive ends its own size behind that base.
        const int64_t sizeFromBase = HArcFile::GetSize(record->m_file);
        // m_archiveEnd is a position in the whole file, so the base comes off first. With a base
        // of 512 and an end of 10512 the archive takes 10000 bytes, which can be compared with
        // sizeFromBase.
        const int64_t archiveSize = record->m_archiveEnd - record->m_baseOffset;
        // A negative size means the size could not be had and counts as incomplete, as does a file
        // shorter than the archive.
        if (sizeFromBase < 0 || sizeFromBase < archiveSize) {
            return false;
        }
        if (sizeFromBase == archiveSize) {
            return true;
        }
        // For a writable archive, bytes behind its end are accepted without asking the streaming
        // code about them.
        if (record->m_flags & kArchiveFlagWritable) {
            return true;
        }
        // The tail is passed as positions in the whole file, so the base is added back. With a
        // base of 512, an end of 10512 and 12000 bytes from the base on, the range asked about is
        // 10512 to 12512.
        Korvanta::File::FileHandle* storage =
            record->m_file->m_record != nullptr ? record->m_file->m_record->m_fileHandle : nullptr;
        return Korvanta::Streaming::IsTailComplete(
            storage, static_cast<uint64_t>(record->m_archiveEnd),
            static_cast<uint64_t>(record->m_baseOffset + sizeFromBase));
    });
}

bool ArcFileFlushArchive(ArchiveHandle handle) {
    return WithRecord(handle, false, false, [](ArchiveRecord* record) {
        // Without a file there is nothing to flush, which counts as success; an invalid handle
        // still gives false.
        return record->m_file == nullptr || HArcFile::Flush(record->m_file);
    });
}

void ArcFileReopenArchiveFile(ArchiveHandle handle) {
    WithRecord(handle, false, false, [](ArchiveRecord* record) {
        // The outcome of the reopen goes no further than WithRecord, as this call returns nothing.
        return record->m_file != nullptr && record->m_file->m_record != nullptr &&
               FileRecord::Reopen(record->m_file->m_record);
    });
}

int64_t AddChunkMD5Overhead(int64_t byteCount, ArchiveHandle handle) {
    // Zero and negative counts go back unchanged before any lookup, so a negative error value
    // passed as a size stays recognisable.
    if (byteCount <= 0) {
        return byteCount;
    }
    const uint32_t chunkSize = WithRecord(handle, false, 0u, [](ArchiveRecord* record) {
        if (record->m_parent == 0) {
            return record->m_header.m_rawChunkSize;
        }
        // The parent is looked up without taking a reference, and none is given back here. The
        // view holds its own reference on the parent until it is deleted, and the view is held
        // during this lambda.
        ArchiveRecord* parent =
            GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), false);
        return parent != nullptr ? parent->m_header.m_rawChunkSize : 0u;
    });
    // A chunk size of 0, or one with the top bit set, means no digests are counted. This also
    // keeps the division below away from zero.
    if (chunkSize == 0 || static_cast<int32_t>(chunkSize) < 0) {
        return byteCount;
    }
    // Rounds up, since a partly filled last chunk has a digest too. 10000 bytes in chunks of 4096
    // make 14095 / 4096 = 3 chunks, so the result is 10000 + 48 = 10048.
    const int64_t chunks = (byteCount + chunkSize - 1) / chunkSize;
    return byteCount + kChunkDigestSize * chunks;
}
