// The HArcFile cell and its operations, each a zeroed request with the
// operation's code sent down the record's stack.
#include "core/iostack/HArcFile.h"

#include <cstdint>

#include "core/iostack/FileRecord.h"
#include "core/memory/Memory.h"

namespace {

using namespace System_Vessa;

// Turns calls on a handle into requests for the record's stack. RecordOf maps a null handle and an
// empty cell to the same null record, MakeRequest fills in the code and record, and
// FileRecord::Run sends the request. Results come back in the request's own fields and are copied
// out to the caller only after success. Read and Write take their offset from the caller and do
// not use or move the position that Seek keeps in the record.
FileRecord* RecordOf(HArcFile* handle) {
    return handle ? handle->m_record : nullptr;
}

IORequest MakeRequest(uint32_t code, FileRecord* record) {
    IORequest request{};
    request.m_code = code;
    request.m_record = record;
    return request;
}

// Request offsets are signed, so a value above INT64_MAX is refused instead of turning negative.
bool ToOffset(uint64_t offset, int64_t* out) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    *out = static_cast<int64_t>(offset);
    return true;
}

}  // namespace

HArcFile* HArcFile::Make(FileRecord* record) {
    void* block = Korvanta::Memory::Allocate(sizeof(HArcFile), Korvanta::Memory::kZeroFill, __FILE__,
                                             __LINE__, "HArcFile");
    if (!block) {
        return nullptr;
    }
    auto* handle = static_cast<HArcFile*>(block);
    // The block is zero-filled, so the cell holds no earlier reference that CopyRef would
    // overwrite.
    FileRecord::CopyRef(&handle->m_record, record);
    return handle;
}

bool HArcFile::Read(HArcFile* handle, void* buffer, uint64_t offset, uint32_t amount, uint32_t* bytesRead) {
    FileRecord* record = RecordOf(handle);
    IORequest request = MakeRequest(kIORead, record);
    if (!record || !ToOffset(offset, &request.m_offset)) {
        return false;
    }
    request.m_buffer = buffer;
    request.m_count = amount;
    if (!FileRecord::Run(record, &request)) {
        return false;
    }
    // The count can be smaller than the amount asked for, as a layer may shorten a read at the end
    // of the file.
    if (bytesRead) {
        *bytesRead = request.m_count;
    }
    return true;
}

bool HArcFile::Write(HArcFile* handle, const void* buffer, uint64_t offset, uint32_t amount) {
    FileRecord* record = RecordOf(handle);
    IORequest request = MakeRequest(kIOWrite, record);
    if (!record || !ToOffset(offset, &request.m_offset)) {
        return false;
    }
    // The request has one buffer pointer for both directions, hence the cast; a layer must not
    // write through it for kIOWrite.
    request.m_buffer = const_cast<void*>(buffer);
    request.m_count = amount;
    return FileRecord::Run(record, &request);
}

bool HArcFile::Flush(HArcFile* handle) {
    FileRecord* record = RecordOf(handle);
    if (!record) {
        return true;
    }
    IORequest request = MakeRequest(kIOFlush, record);
    return FileRecord::Run(record, &request);
}

int64_t HArcFile::GetSize(HArcFile* handle) {
    FileRecord* record = RecordOf(handle);
    IORequest request = MakeRequest(kIOGetSize, record);
    // Run also answers false for a null record, so an empty cell gives -1 without a check of its
    // own.
    if (!FileRecord::Run(record, &request)) {
        return -1;
    }
    return request.m_offset;
}

bool HArcFile::SetSize(HArcFile* handle, uint64_t size) {
    FileRecord* record = RecordOf(handle);
    if (!record) {
        return true;
    }
    IORequest request = MakeRequest(kIOSetSize, record);
    return ToOffset(size, &request.m_offset) && FileRecord::Run(record, &request);
}

void HArcFile::ReleaseBuffers(HArcFile* handle) {
    FileRecord* record = RecordOf(handle);
    IORequest request = MakeRequest(kIOReleaseBuffers, record);
    FileRecord::Run(record, &request);
}

bool HArcFile::GetPhysicalAddressSpan(HArcFile* handle, uint64_t* offset, uint32_t* amount, bool localCheck) {
    FileRecord* record = RecordOf(handle);
    IORequest request = MakeRequest(kIOGetPhysicalAddressSpan, record);
    if (!record || !ToOffset(*offset, &request.m_offset)) {
        return false;
    }
    request.m_count = *amount;
    request.m_flags = localCheck ? 1 : 0;
    if (!FileRecord::Run(record, &request)) {
        return false;
    }
    *offset = static_cast<uint64_t>(request.m_offset);
    *amount = request.m_count;
    return true;
}

// Computes the new position and stores it in the record, if there is one. Origin 2 gets its start
// from GetSize, which asks the stack and gives -1 on failure. The position is not limited to the
// file size, so it may lie past the end.
int64_t HArcFile::Seek(HArcFile* handle, int64_t distance, int32_t origin) {
    FileRecord* record = RecordOf(handle);
    int64_t start = 0;
    if (origin == 1) {
        start = record ? record->m_position : -1;
    } else if (origin == 2) {
        start = GetSize(handle);
    }
    int64_t position = 0;
    // A sum that overflows is held at the nearer limit: INT64_MAX plus 1 stays INT64_MAX, while -1
    // plus INT64_MIN becomes 0.
    if (__builtin_add_overflow(start, distance, &position)) {
        position = distance < 0 ? 0 : INT64_MAX;
    }
    if (position < 0) {
        position = 0;
    }
    if (record) {
        record->m_position = position;
    }
    return position;
}

bool HArcFile::Release(HArcFile* handle) {
    if (handle) {
        // Only the cell's own reference is dropped; the record lives on while other holders keep
        // theirs.
        if (handle->m_record) {
            FileRecord::ReleaseRef(handle->m_record);
        }
        Korvanta::Memory::Free(handle);
    }
    return true;
}
