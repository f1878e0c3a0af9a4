// Patch metadata kept on the archive record under its own lock, so that it
// can be read while the archive is in use.
#include "archive/special/PatchMetadata.h"

#include <cstring>
#include <mutex>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameTable.h"
#include "archive/special/SpecialFileRead.h"
#include "archive/tables/InitializeTables.h"
#include "core/memory/Buffers.h"
#include "core/memory/Memory.h"

namespace {

// Loads the text into the record once and hands out copies with a zero byte added.
// ArcFileGetPatchMetadata keeps the archive pointer from GetArchivePtr until ReleaseArchivePtr,
// and the loaded flag, tested under the patch-metadata lock, decides whether the file is read.
void FreeText(char* text) {
    Korvanta::Memory::Free(text);
}

}  // namespace

bool LoadPatchMetadata(ArchiveRecord* record) {
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_patchMetadataLock);
    if (record->m_patchMetadataLoaded) {
        return true;
    }
    InitializeTables(record);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const SpecialFileRead read = ReadSpecialFile(record, kPatchMetadataName, kMaxPatchMetadataSize, 1, false,
                                                 nullptr, nullptr, &data, &size);
    if (read != SpecialFileRead::kRead) {
        record->m_patchMetadata.Reset();
        record->m_patchMetadataLength = 0;
        return false;
    }
    // The record takes over the buffer, with FreeText as its matching release; the loaded flag is
    // set last.
    record->m_patchMetadata.Reset(reinterpret_cast<char*>(data), FreeText);
    record->m_patchMetadataLength = uint32_t(size);
    record->m_patchMetadataLoaded = 1;
    return true;
}

bool ArcFileGetPatchMetadata(ArchiveHandle archive, Korvanta::Util::HeapBuffer* buffer) {
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    if (record == nullptr) {
        return false;
    }
    bool ok = false;
    if (LoadPatchMetadata(record)) {
        // LoadPatchMetadata gave up its lock on return, so it is taken again to keep length and
        // text paired during the copy.
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_patchMetadataLock);
        const size_t length = record->m_patchMetadataLength;
        // A text of 5 bytes asks for 6, with the zero at index 5; an empty text yields the zero
        // alone. A null buffer gives false, though the text stays loaded.
        ok = buffer != nullptr && buffer->SetSize(length + 1);
        if (ok) {
            if (length != 0) {
                std::memcpy(buffer->Data(), record->m_patchMetadata.Get(), length);
            }
            buffer->Data()[length] = 0;
        }
    }
    ReleaseArchivePtr(record);
    return ok;
}
