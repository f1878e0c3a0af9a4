// Special files are found in their own archive only, read through an
// archived file handle, and sized before any memory is taken for them.
#include "archive/special/SpecialFileRead.h"

#include <algorithm>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/tables/BlockEntries.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace {

constexpr uint32_t kReadStep = 1u << 20;

bool IsStoredRangeLocal(const ArchiveRecord* record, const BlockEntry& entry) {
    if (record->m_file == nullptr || record->m_file->m_record == nullptr) {
        return true;
    }
    uint64_t offset = 0;
    if (__builtin_add_overflow(uint64_t(record->m_baseOffset), entry.m_position, &offset)) {
        return false;
    }
    return Korvanta::Streaming::IsRangeLocal(record->m_file->m_record->m_fileHandle, offset,
                                             entry.m_storedSize);
}

}  // namespace

SpecialFileRead ReadSpecialFile(ArchiveRecord* record, const char* name, uint64_t maxSize, uint32_t extra,
                                bool checkLocal, SpecialFileSizeCheck sizeCheck, void* context,
                                uint8_t** outData, uint64_t* outSize) {
    *outData = nullptr;
    *outSize = 0;
    ArchiveRecord* found = nullptr;
    int32_t blockIndex = -1;
    const int32_t status =
        GetFileBlockEntry(ArchiveHandleLow(record->m_handle), ArchiveHandleHigh(record->m_handle), name,
                          nullptr, kLookupAllRecords, nullptr, &found, &blockIndex, nullptr, 0xFFFFFFFFu,
                          0xFFFFFFFFu);
    if (status != kLookupInArchive || found == nullptr || blockIndex < 0) {
        ReleaseArchivePtrIfAny(found);
        return SpecialFileRead::kMissing;
    }
    const BlockEntry entry = GetBlockEntryByIndex(found, uint32_t(blockIndex));
    SpecialFileRead result = SpecialFileRead::kFailed;
    HArcFile* file = nullptr;
    uint8_t* data = nullptr;
    uint64_t size = entry.m_fileSize;
    size_t bytes = 0;
    if (size > maxSize) {
        result = SpecialFileRead::kTooLarge;
    } else if ((sizeCheck == nullptr || sizeCheck(record, size, context)) &&
               (!checkLocal || IsStoredRangeLocal(found, entry)) &&
               Korvanta::Memory::CheckedAdd(size_t(size), extra, &bytes) &&
               (data = static_cast<uint8_t*>(Korvanta::Memory::Allocate(bytes ? bytes : 1,
                                                                        Korvanta::Memory::kZeroFill))) != nullptr &&
               System_Vessa::OpenArchivedFileHandle(name, found, 0, entry, blockIndex, &file)) {
        uint64_t done = 0;
        while (done < size) {
            const uint32_t amount = uint32_t(std::min<uint64_t>(size - done, kReadStep));
            uint32_t got = 0;
            if (!HArcFile::Read(file, data + done, done, amount, &got) || got != amount) {
                break;
            }
            done += got;
        }
        if (done == size) {
            result = SpecialFileRead::kRead;
        }
    }
    HArcFile::Release(file);
    ReleaseArchivePtrIfAny(found);
    if (result != SpecialFileRead::kRead) {
        Korvanta::Memory::Free(data);
        return result;
    }
    *outData = data;
    *outSize = size;
    return result;
}
