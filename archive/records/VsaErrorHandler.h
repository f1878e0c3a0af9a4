// Korvanta::Vessa::VsaErrorHandler: what an archived file's read and write
// paths ask when something goes wrong. This base is the plain handler, which
// refuses every repair; the repairing kinds derive from it and register
// their classes, and until they do every file gets the plain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FileRecord;

namespace Korvanta::Vessa {

// Every slot answers whether the caller may go on.
class VsaErrorHandler {
public:
    VsaErrorHandler() = default;
    virtual ~VsaErrorHandler() = default;
    VsaErrorHandler(const VsaErrorHandler&) = delete;
    VsaErrorHandler& operator=(const VsaErrorHandler&) = delete;

    virtual bool HandleInitSectorTableError(FileRecord* record, void* table, int64_t offset, uint32_t size);
    virtual bool HandleReadChecksumError(FileRecord* record);
    virtual bool HandleProcessSectorError(uint32_t sectorIndex);
    virtual bool HandleReadVSAFileError(FileRecord* record, void* buffer, int64_t position, uint32_t* amount);
    virtual bool HandleWriteFileError(FileRecord* record, const void* data, int64_t position);
    virtual bool HandleMD5BlockError(FileRecord* record, void* data, int64_t dataSize, uint32_t chunkIndex,
                                     uint32_t chunkSize, uint32_t length, uint8_t* digestEntry);
    virtual bool HandleNonStreamableFileError(FileRecord* record, void* buffer, int64_t offset,
                                              uint32_t amount);
    virtual bool GetBadSectors(std::vector<uint32_t>* sectors);

protected:
    // "'%s' error handler disabled for '%s'." (the operation, the file's
    // description) with error 104; false.
    static bool ReportDisabledErrorHandler(const char* operation, FileRecord* record);
};

enum class ErrorHandlerKind : uint32_t {
    kPlain,
    kRepairOnDemand,    // files of archives with raw chunk MD5s
    kStandaloneRepair,  // open flag 8: bad sectors are collected
    kCount,
};

struct ErrorHandlerClass {
    size_t m_size;
    size_t m_alignment;  // a power of two, at most alignof(std::max_align_t)
    // Constructs the handler in storage; null when it could not.
    VsaErrorHandler* (*m_construct)(void* storage);
};

// Fills (or with null empties) the place of a repairing kind; the plain
// kind's place is taken. The class must outlive every record. False for a
// refused class.
bool RegisterErrorHandlerClass(ErrorHandlerKind kind, const ErrorHandlerClass* handlerClass);

// The registered class of a kind; null for the plain kind and for kinds not
// registered.
const ErrorHandlerClass* GetErrorHandlerClass(ErrorHandlerKind kind);

// The room that holds any registered kind.
size_t ErrorHandlerAreaSize();
size_t ErrorHandlerAreaAlignment();

// Constructs the kind in storage of at least size bytes, aligned for it;
// the plain handler when the kind is not registered or does not fit.
VsaErrorHandler* ConstructErrorHandler(ErrorHandlerKind kind, void* storage, size_t size);

}  // namespace Korvanta::Vessa
