// FileRecord, the counted record of one open file (plain or archived) behind
// every HArcFile, with its allocation, its references and the running of an
// operation down its I/O stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/iostack/BlockEntry.h"
#include "core/iostack/IOLayer.h"

namespace Korvanta::File {
struct FileHandle;
}
namespace Korvanta::Lock {
struct Mutex;
}
namespace Korvanta::Vessa {
class VsaErrorHandler;
}
namespace System_Vessa {
class IOHandler;
struct MemoryFile;
struct VerificationState;
}  // namespace System_Vessa
struct ArchiveRecord;
struct AttributeState;
struct MD5ValidationState;
class IOAlignUnit;

// The entries an archived file's I/O handler installs.
using FileReadEntry = bool (*)(System_Vessa::IOHandler* handler, void* buffer, uint64_t offset,
                               uint32_t* amount);
using FileWriteEntry = bool (*)(System_Vessa::IOHandler* handler, const void* buffer, uint64_t offset,
                                uint32_t amount);

// Zero-filled when made. Everything but the count belongs to the record's
// holders, who serialise their own use (or ask for the locking layer).
struct FileRecord {
    BlockEntry m_block;  // plain files: stored size and file size are the disk file's size
    int32_t m_blockIndex;
    int64_t m_position;  // 0 after Open
    Korvanta::File::FileHandle* m_fileHandle;
    char* m_name;  // plain files: an owned copy of the opened path
    AttributeState* m_attributeState;
    Korvanta::Lock::Mutex* m_lock;  // the locking layer's mutex
    System_Vessa::IOHandler* m_ioHandler;
    Korvanta::Vessa::VsaErrorHandler* m_errorHandler;
    FileReadEntry m_readEntry;
    FileWriteEntry m_writeEntry;
    const System_Vessa::IOLayer* m_stack;  // the top of the record's cached stack
    ArchiveRecord* m_archive;              // null for plain files
    uint64_t m_foundInArchive;             // the archive handle the file was found under
    std::atomic<int32_t> m_refCount;
    System_Vessa::MemoryFile* m_memory;
    IOAlignUnit* m_alignment;
    System_Vessa::VerificationState* m_verification;
    void* m_deltaState;
    MD5ValidationState* m_validationState;
    int64_t m_baseOffset;  // added to every offset by the base-offset layer
    uint8_t m_repaired;
    uint8_t m_chainComplete;  // 1 in a new record

    // A new zero-filled record with the chain-complete flag set and count 0,
    // or null when memory runs out.
    static FileRecord* New();
    // One block: the record, trailingSize bytes of trailing area (aligned for
    // any object) and the name with its terminator, to which m_name points.
    // Null when memory runs out or the sizes overflow.
    static FileRecord* Allocate(const char* name, size_t trailingSize);
    // The trailing area of a record from Allocate.
    static void* TrailingArea(FileRecord* record);
    // Frees a record without sending it Close (a record whose Open failed).
    static void Free(FileRecord* record);

    // The new count.
    static int32_t AddRef(FileRecord* record);
    // The last reference sends Close down the record's stack (when it has
    // one) and frees the record, whatever Close answers. The remaining count.
    static int32_t ReleaseRef(FileRecord* record);
    // A holder takes the pointer and, when it is not null, a reference.
    static void CopyRef(FileRecord** cell, FileRecord* record);

    // Sends Reopen with the record's name down its stack.
    static bool Reopen(FileRecord* record);

    // Sends the zeroed-and-filled request down the record's stack: the code's
    // slot at the stack's top. False when the record has no stack.
    static bool Run(FileRecord* record, System_Vessa::IORequest* request);
};

// Counted assignment: the new record gains its reference before the old one
// is released.
void AssignFileRecord(FileRecord** slot, FileRecord* const* source);
