// FileRecord allocation, references and the running of one operation down a
// record's stack.
#include "core/iostack/FileRecord.h"

#include <cstring>
#include <new>

#include "core/lock/Atomic.h"
#include "core/memory/Memory.h"

namespace {

// Makes, counts and frees file records, and starts requests at the top of a record's stack. New
// and Allocate both return a record with a count of 0, so a holder must take the first reference
// through AddRef, CopyRef or AssignFileRecord. ReleaseRef ends the record's life when the count
// returns to 0.
constexpr size_t kTrailingAlignment = alignof(std::max_align_t);

// Rounds the record's size up to the strictest alignment: a size of 200 with an alignment of 16
// would give 208.
constexpr size_t TrailingOffset() {
    return (sizeof(FileRecord) + kTrailingAlignment - 1) / kTrailingAlignment * kTrailingAlignment;
}

FileRecord* Construct(void* block) {
    auto* record = new (block) FileRecord{};
    record->m_chainComplete = 1;
    return record;
}

}  // namespace

FileRecord* FileRecord::New() {
    void* block = Korvanta::Memory::Allocate(sizeof(FileRecord), Korvanta::Memory::kZeroFill, __FILE__,
                                             __LINE__, "FileRecord");
    return block ? Construct(block) : nullptr;
}

FileRecord* FileRecord::Allocate(const char* name, size_t trailingSize) {
    const char* text = name ? name : "";
    size_t nameSize = std::strlen(text) + 1;
    size_t total = 0;
    // Both sums are checked, since a wrapped total would give a block too small for the name
    // copied to its end.
    if (!Korvanta::Memory::CheckedAdd(TrailingOffset(), trailingSize, &total) ||
        !Korvanta::Memory::CheckedAdd(total, nameSize, &total)) {
        return nullptr;
    }
    void* block =
        Korvanta::Memory::Allocate(total, Korvanta::Memory::kZeroFill, __FILE__, __LINE__, "FileRecord");
    if (!block) {
        return nullptr;
    }
    FileRecord* record = Construct(block);
    char* nameArea = static_cast<char*>(block) + TrailingOffset() + trailingSize;
    std::memcpy(nameArea, text, nameSize);
    // The name lies inside the record's own block, so it is freed with the record and must not be
    // freed separately.
    record->m_name = nameArea;
    return record;
}

void* FileRecord::TrailingArea(FileRecord* record) {
    return reinterpret_cast<char*>(record) + TrailingOffset();
}

void FileRecord::Free(FileRecord* record) {
    if (record) {
        record->~FileRecord();
        Korvanta::Memory::Free(record);
    }
}

int32_t FileRecord::AddRef(FileRecord* record) {
    return Korvanta::Lock::AtomicIncrement(&record->m_refCount);
}

int32_t FileRecord::ReleaseRef(FileRecord* record) {
    int32_t remaining = Korvanta::Lock::AtomicDecrement(&record->m_refCount);
    if (remaining != 0) {
        return remaining;
    }
    // Close runs while the record is still whole, because the layers reach their state through it.
    // A record without a stack is just freed.
    if (record->m_stack) {
        System_Vessa::IORequest request{};
        request.m_code = System_Vessa::kIOClose;
        request.m_record = record;
        Run(record, &request);
    }
    Free(record);
    return 0;
}

// The cell's former value is overwritten without being released, so the cell must not hold a
// reference; AssignFileRecord is for one that may.
void FileRecord::CopyRef(FileRecord** cell, FileRecord* record) {
    *cell = record;
    if (record) {
        AddRef(record);
    }
}

bool FileRecord::Reopen(FileRecord* record) {
    System_Vessa::IORequest request{};
    request.m_code = System_Vessa::kIOReopen;
    request.m_record = record;
    request.m_name = record ? record->m_name : nullptr;
    return Run(record, &request);
}

bool FileRecord::Run(FileRecord* record, System_Vessa::IORequest* request) {
    return record != nullptr && System_Vessa::RunAt(record->m_stack, request);
}

void AssignFileRecord(FileRecord** slot, FileRecord* const* source) {
    FileRecord* incoming = source ? *source : nullptr;
    if (incoming) {
        // Taking the new reference first keeps the record alive when the slot already holds the
        // same one with a count of 1.
        FileRecord::AddRef(incoming);
    }
    FileRecord* old = *slot;
    *slot = incoming;
    if (old) {
        FileRecord::ReleaseRef(old);
    }
}
