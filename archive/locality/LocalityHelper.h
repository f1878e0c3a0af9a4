// The locality helpers: a logical range of one archived file mapped to the
// ranges of the archive's storage file that hold it, then tested, counted
// or made local. Each helper works on a source: an open file handle or an
// (archive, name) pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/ArcFile.h"
#include "core/file/CompletionCallback.h"
#include "core/file/StreamingServices.h"

namespace System_Vessa {

struct StorageRanges;

class LocalityHelper {
public:
    class Source {
    public:
        virtual ~Source() = default;
        // (offset, length) of the file into the stored range that holds it.
        virtual bool GetPhysicalAddressSpan(uint64_t* offset, uint64_t* length) = 0;
        virtual const char* GetFileName() = 0;
        virtual ArchiveHandle GetArchiveHandle() = 0;
        virtual const BlockEntry* GetBlockEntry() = 0;
        virtual const FileLocation& GetFileInfo() = 0;
        virtual Korvanta::File::FileHandle* GetArchiveStorageEntry() = 0;
        virtual Korvanta::File::FileHandle* GetFileStorageEntry() = 0;
        // A source of its own for a continuation that outlives the caller's
        // handle: it holds its own reference on the file record.
        virtual std::unique_ptr<Source> Detach() = 0;
        // False when the file was not found.
        virtual bool Valid() { return true; }
        bool m_localOnly = true;
    };
    class HArcFileSource;
    class PathSource;

    LocalityHelper(HArcFile* file, uint64_t offset, uint64_t length);
    LocalityHelper(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length);
    LocalityHelper(std::unique_ptr<Source> source, uint64_t offset, uint64_t length);
    virtual ~LocalityHelper() = default;

    virtual bool OnDeltaFile() = 0;
    virtual bool OnWholeFile() = 0;
    virtual bool OnPastEnd() = 0;
    virtual bool OnMapFailed() { return false; }
    virtual bool OnRange() = 0;
    virtual bool Run();

protected:
    // The file's stored data begins here in the archive's storage file.
    bool Position(uint64_t* position);
    // The storage ranges (stored bytes, then chunk digests) behind the
    // requested logical range.
    bool RequestedStorageRanges(StorageRanges* ranges);

    std::unique_ptr<Source> m_source;
    BlockEntry m_entry{};
    uint64_t m_offset;
    uint64_t m_length;
};

class IsLogicalLocalHelper : public LocalityHelper {
public:
    using LocalityHelper::LocalityHelper;
    bool OnDeltaFile() override;
    bool OnWholeFile() override { return OnDeltaFile(); }
    bool OnPastEnd() override { return true; }
    bool OnRange() override;
};

class GetIsLogicalLocalAmountHelper : public LocalityHelper {
public:
    GetIsLogicalLocalAmountHelper(HArcFile* file, uint64_t offset, uint64_t length, uint64_t* local,
                                  uint64_t* total)
        : LocalityHelper(file, offset, length), m_local(local), m_total(total) {}
    GetIsLogicalLocalAmountHelper(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                                  uint64_t* local, uint64_t* total)
        : LocalityHelper(archive, name, offset, length), m_local(local), m_total(total) {}
    bool OnDeltaFile() override { return Count(); }
    bool OnWholeFile() override { return Count(); }
    bool OnPastEnd() override { return true; }
    bool OnRange() override { return Count(); }

private:
    bool Count();
    uint64_t* m_local;
    uint64_t* m_total;
};

class MakeLogicalLocalHelper : public LocalityHelper {
public:
    struct Request {
        bool m_synchronous = true;
        Korvanta::Streaming::RangeStatus* m_status = nullptr;
        Korvanta::Streaming::CompletionCallback* m_callback = nullptr;
        int32_t m_priority = 0;
    };
    MakeLogicalLocalHelper(std::unique_ptr<Source> source, uint64_t offset, uint64_t length,
                           const Request& request);
    MakeLogicalLocalHelper(HArcFile* file, uint64_t offset, uint64_t length, const Request& request);
    MakeLogicalLocalHelper(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length,
                           const Request& request);

    bool OnDeltaFile() override;
    bool OnWholeFile() override;
    bool OnPastEnd() override;
    bool OnMapFailed() override;
    bool OnRange() override;
    bool Run() override;

    // The continuation's step: map the range again and fetch it.
    bool Continue();

private:
    bool Fetch(uint64_t start, uint64_t length, Korvanta::Streaming::CompletionCallback* callback);
    Request m_request;
};

// The whole-file forms over a location and its chain.
int32_t IsChainLocal(ArchiveHandle archive, const char* name);
bool MakeFileChainLocal(bool synchronous, const FileLocation& location, const char* name,
                        Korvanta::Streaming::RangeStatus* status,
                        Korvanta::Streaming::CompletionCallback* callback, int32_t priority);

}  // namespace System_Vessa
