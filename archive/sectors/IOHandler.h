// System_Vessa::IOHandler: the window onto an underlying file record at a
// base offset through which an archived file reads and writes its bytes, the
// root of the handler family, and the read and write entries it installs in
// the record it serves.
#pragma once

#include <cstdint>

struct FileRecord;
struct ArchiveRecord;

namespace System_Vessa {

// Virtual operations in the order of the handler family's table; the sector
// read/write handlers add their write steps behind these.
class IOHandler {
public:
    // Takes a reference on the underlying record (null is allowed and makes
    // every transfer fail). Installs the owner's entries.
    IOHandler(FileRecord* owner, FileRecord* underlying, int64_t baseOffset);
    // Copies the three fields and adds a reference; installs nothing.
    IOHandler(const IOHandler& other);
    // Counted assignment of the three fields.
    IOHandler& operator=(const IOHandler& other);
    virtual ~IOHandler();

    // Reads at base + offset; *amount comes back as read.
    virtual bool ReadData(void* buffer, uint64_t offset, uint32_t* amount);
    // Sets the owner's read entry to ReadData and reads.
    virtual bool InitializeAndRead(void* buffer, uint64_t offset, uint32_t* amount);
    // Cuts the range to the file: an offset at or past the end becomes the
    // file size with amount 0.
    virtual bool GetPhysicalAddressSpan(uint64_t* offset, uint32_t* amount, bool localCheck);
    virtual bool WriteData(const void* buffer, uint64_t offset, uint32_t amount);
    virtual bool CommitFileSize();
    // min(amount, limit - offset), 0 when that is not positive; the limit is
    // the record's file size here and the stored size for stored files.
    virtual uint32_t ClampReadAmount(uint32_t amount, const FileRecord* record, uint64_t offset);
    // The owner's data position becomes the base; answers it.
    virtual int64_t ResetBaseOffset();
    virtual bool PrepareWrite();
    virtual void SetFileSize(uint64_t plannedSize);

    FileRecord* Owner() const { return m_owner; }
    FileRecord* Underlying() const { return m_underlying; }
    int64_t BaseOffset() const { return m_baseOffset; }
    void SetBaseOffset(int64_t baseOffset) { m_baseOffset = baseOffset; }
    // Counted assignment of a new underlying record and base.
    void SetUnderlying(FileRecord* underlying, int64_t baseOffset);

    // Whole transfers through the underlying record: false unless every
    // byte moved.
    bool ReadUnderlying(void* buffer, uint64_t offset, uint32_t amount) const;
    bool WriteUnderlying(const void* buffer, uint64_t offset, uint32_t amount) const;

    // The entries a record calls; each forwards to the handler's operation.
    static bool ReadDataEntry(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* amount);
    static bool InitializeAndReadEntry(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* amount);
    static bool WriteDataEntry(IOHandler* handler, const void* buffer, uint64_t offset, uint32_t amount);

protected:
    // The owner's read entry: ReadData, or InitializeAndRead while tables
    // still have to be loaded.
    void SetReadEntry(bool initializeFirst);
    // The owner's archive, or null for a record outside any archive.
    ArchiveRecord* Archive() const;

    FileRecord* m_owner;       // not counted: the owner holds the handler
    FileRecord* m_underlying;  // counted
    int64_t m_baseOffset;      // negative while a new file has no place yet
};

// The archive's own file record, whose reference the archive holds; null for
// an archive without a file of its own.
FileRecord* ArchiveFileRecord(const ArchiveRecord* archive);
// Whether the archive's own file lives in streamed storage; its data are
// then repaired by the chunk-validation layer, not by the read handlers.
bool IsArchiveFileStreamed(const ArchiveRecord* archive);

}  // namespace System_Vessa
