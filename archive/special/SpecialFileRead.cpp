// Special files are opened in their own archive only (also while it is
// closed but referenced), sized before any memory is taken for them, and
// read whole.
#include "archive/special/SpecialFileRead.h"

#include <algorithm>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/BlockEntries.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"

namespace {

// Upper limit of one request in ReadWhole, 1 MiB, which also keeps each amount within the 32-bit
// length the read takes. A file of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB.
constexpr uint32_t kReadStep = 1u << 20;

bool IsStoredRangeLocal(const ArchiveRecord* record, const BlockEntry& entry) {
    // Without an open file there is no handle to ask about, so the range counts as local and the
    // read itself decides.
    if (record->m_file == nullptr || record->m_file->m_record == nullptr) {
        return true;
    }
    uint64_t offset = 0;
    // A damaged entry may hold a position that wraps past 64 bits once the base is added; it is
    // refused here instead of testing some unrelated low range.
    if (__builtin_add_overflow(uint64_t(record->m_baseOffset), entry.m_position, &offset)) {
        return false;
    }
    return Korvanta::Streaming::IsRangeLocal(record->m_file->m_record->m_fileHandle, offset,
                                             entry.m_storedSize);
}

bool ReadWhole(HArcFile* file, uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const uint32_t amount = uint32_t(std::min<uint64_t>(size - done, kReadStep));
        uint32_t got = 0;
        // A short read counts as failure even when the call succeeds, so true means that all size
        // bytes are in data.
        if (!ArcFileReadFile(file, data + done, amount, &got) || got != amount) {
            return false;
        }
        done += got;
    }
    return true;
}

}  // namespace

SpecialFileRead ReadSpecialFile(ArchiveRecord* record, const char* name, uint64_t maxSize, uint32_t extra,
                                bool checkLocal, SpecialFileSizeCheck sizeCheck, void* context,
                                uint8_t** outData, uint64_t* outSize) {
    *outData = nullptr;
    *outSize = 0;
    // A missing special file is no error: look before opening, which would
    // report one.
    const int32_t status = GetFileBlockEntry(
        ArchiveHandleLow(record->m_handle), ArchiveHandleHigh(record->m_handle), name, nullptr,
        kLookupAllRecords, nullptr, nullptr, nullptr, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (status != kLookupInArchive) {
        return SpecialFileRead::kMissing;
    }
    HArcFile* file = nullptr;
    int32_t blockIndex = -1;
    // The open may fail although the lookup found the name. Whatever it left in file is released
    // before returning.
    if (ArcFileOpenFileEx(record->m_handle, name, nullptr, kLookupAllRecords, &file, &blockIndex, -1) !=
        kOpenedArchivedFile) {
        HArcFile::Release(file);
        return SpecialFileRead::kFailed;
    }
    SpecialFileRead result = SpecialFileRead::kFailed;
    uint8_t* data = nullptr;
    const int64_t size = HArcFile::GetSize(file);
    size_t bytes = 0;
    // A negative size passes both branches and stays kFailed. The second branch runs from cheap to
    // costly: the caller's check, the local test, the sum of size and extra, the allocation, the
    // read. A zero sum still allocates one byte, so an empty file gives a non-null buffer. Zero
    // filling supplies the extra bytes, which outSize leaves out: size 100 with extra 1 allocates
    // 101 and reports 100.
    if (size >= 0 && uint64_t(size) > maxSize) {
        result = SpecialFileRead::kTooLarge;
    } else if (size >= 0 && (sizeCheck == nullptr || sizeCheck(record, uint64_t(size), context)) &&
               (!checkLocal ||
                IsStoredRangeLocal(record, GetBlockEntryByIndex(record, uint32_t(blockIndex)))) &&
               Korvanta::Memory::CheckedAdd(size_t(size), extra, &bytes) &&
               (data = static_cast<uint8_t*>(
                    Korvanta::Memory::Allocate(bytes ? bytes : 1, Korvanta::Memory::kZeroFill))) != nullptr &&
               ReadWhole(file, data, uint64_t(size))) {
        result = SpecialFileRead::kRead;
    }
    HArcFile::Release(file);
    // The outputs are set only on kRead; otherwise they keep the null and 0 stored at the start,
    // and the buffer is freed here.
    if (result != SpecialFileRead::kRead) {
        Korvanta::Memory::Free(data);
        return result;
    }
    *outData = data;
    *outSize = uint64_t(size);
    return result;
}
