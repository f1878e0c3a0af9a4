// The window operations of IOHandler and the entries records call.
#include "archive/sectors/IOHandler.h"

#include <utility>

#include "archive/handles/ArchiveRecord.h"
#include "core/file/FileHandle.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {

// Maps a file's offsets onto a window of an underlying record by adding a base offset, and
// provides the static entries through which the owner's reads and writes reach the handler. A
// negative base means there is no place, and both directions then fail. The owner is held as a
// plain pointer, while the underlying record is held by a reference that the destructor releases.
// A read entry can be set to initialize first; it then switches itself back to the plain one.
IOHandler::IOHandler(FileRecord* owner, FileRecord* underlying, int64_t baseOffset)
    : m_owner(owner), m_underlying(nullptr), m_baseOffset(baseOffset) {
    FileRecord::CopyRef(&m_underlying, underlying);
    if (m_owner) {
        m_owner->m_readEntry = &ReadDataEntry;
        m_owner->m_writeEntry = &WriteDataEntry;
    }
}

// The copy takes its own reference to the underlying record but leaves the owner's entries
// untouched.
IOHandler::IOHandler(const IOHandler& other)
    : m_owner(other.m_owner), m_underlying(nullptr), m_baseOffset(other.m_baseOffset) {
    FileRecord::CopyRef(&m_underlying, other.m_underlying);
}

IOHandler& IOHandler::operator=(const IOHandler& other) {
    if (this != &other) {
        m_owner = other.m_owner;
        SetUnderlying(other.m_underlying, other.m_baseOffset);
    }
    return *this;
}

IOHandler::~IOHandler() {
    if (m_underlying) {
        // The field is cleared before the release, so it no longer names the record while that
        // runs.
        FileRecord::ReleaseRef(std::exchange(m_underlying, nullptr));
    }
}

void IOHandler::SetUnderlying(FileRecord* underlying, int64_t baseOffset) {
    AssignFileRecord(&m_underlying, &underlying);
    m_baseOffset = baseOffset;
}

bool IOHandler::ReadUnderlying(void* buffer, uint64_t offset, uint32_t amount) const {
    uint64_t position = 0;
    if (m_baseOffset < 0 || __builtin_add_overflow(uint64_t(m_baseOffset), offset, &position)) {
        return false;
    }
    HArcFile cell{m_underlying};
    uint32_t read = 0;
    // A short read counts as a failure here, whereas ReadData passes the number of bytes read back
    // to its caller.
    return HArcFile::Read(&cell, buffer, position, amount, &read) && read == amount;
}

bool IOHandler::WriteUnderlying(const void* buffer, uint64_t offset, uint32_t amount) const {
    uint64_t position = 0;
    if (m_baseOffset < 0 || __builtin_add_overflow(uint64_t(m_baseOffset), offset, &position)) {
        return false;
    }
    HArcFile cell{m_underlying};
    return HArcFile::Write(&cell, buffer, position, amount);
}

bool IOHandler::ReadData(void* buffer, uint64_t offset, uint32_t* amount) {
    uint64_t position = 0;
    if (m_baseOffset < 0 || __builtin_add_overflow(uint64_t(m_baseOffset), offset, &position)) {
        return false;
    }
    HArcFile cell{m_underlying};
    return HArcFile::Read(&cell, buffer, position, *amount, amount);
}

bool IOHandler::InitializeAndRead(void* buffer, uint64_t offset, uint32_t* amount) {
    // Switched before the read, so that later reads go straight to ReadData.
    SetReadEntry(false);
    return ReadData(buffer, offset, amount);
}

bool IOHandler::GetPhysicalAddressSpan(uint64_t* offset, uint32_t* amount, bool /*localCheck*/) {
    // The span stays in file offsets and is cut at the file size. For 1000 bytes, offset 900 with
    // amount 200 becomes 100 bytes, and offset 1200 becomes 1000 with amount 0.
    const uint64_t size = m_owner ? m_owner->m_block.m_fileSize : 0;
    if (*offset >= size) {
        *offset = size;
        *amount = 0;
    } else if (*amount > size - *offset) {
        *amount = uint32_t(size - *offset);
    }
    return true;
}

bool IOHandler::WriteData(const void* buffer, uint64_t offset, uint32_t amount) {
    return WriteUnderlying(buffer, offset, amount);
}

bool IOHandler::CommitFileSize() {
    return true;
}

uint32_t IOHandler::ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset) {
    // The limit comes from the record passed in, not from the owner; a null record allows no
    // bytes.
    const uint64_t limit = record ? record->m_block.m_fileSize : 0;
    if (offset >= limit) {
        return 0;
    }
    // The narrowing loses nothing, since the remainder is used only when it is below the 32-bit
    // amount.
    return limit - offset < amount ? uint32_t(limit - offset) : amount;
}

int64_t IOHandler::ResetBaseOffset() {
    // Takes the place from the owner's block entry; without an owner the present base stays.
    if (m_owner) {
        m_baseOffset = int64_t(m_owner->m_block.m_position);
    }
    return m_baseOffset;
}

bool IOHandler::PrepareWrite() {
    return true;
}

void IOHandler::SetFileSize(uint64_t /*plannedSize*/) {}

bool IOHandler::ReadDataEntry(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* amount) {
    return handler && handler->ReadData(buffer, offset, amount);
}

bool IOHandler::InitializeAndReadEntry(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* amount) {
    return handler && handler->InitializeAndRead(buffer, offset, amount);
}

bool IOHandler::WriteDataEntry(IOHandler* handler, const void* buffer, uint64_t offset, uint32_t amount) {
    return handler && handler->WriteData(buffer, offset, amount);
}

void IOHandler::SetReadEntry(bool initializeFirst) {
    if (m_owner) {
        m_owner->m_readEntry = initializeFirst ? &InitializeAndReadEntry : &ReadDataEntry;
    }
}

ArchiveRecord* IOHandler::Archive() const {
    return m_owner ? m_owner->m_archive : nullptr;
}

FileRecord* ArchiveFileRecord(const ArchiveRecord* archive) {
    return archive && archive->m_file ? archive->m_file->m_record : nullptr;
}

bool IsArchiveFileStreamed(const ArchiveRecord* archive) {
    const FileRecord* file = ArchiveFileRecord(archive);
    // An archive without an open file record counts as not streamed.
    return file && Korvanta::File::GetStorageEntry(file->m_fileHandle) != nullptr;
}

}  // namespace System_Vessa
