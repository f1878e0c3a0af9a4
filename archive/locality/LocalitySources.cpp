// The helpers' sources: an open file handle (lent, or held by a
// continuation), and an (archive, name) pair that opens the file when a
// span is first asked for.
#include <cstring>

#include "archive/locality/LocalityHelper.h"
#include "archive/locality/PhysicalRanges.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/string/Copy.h"

namespace System_Vessa {
namespace {

// The handle call takes a 32-bit length, so larger requests fail here; cast unchecked, a length of
// 4294967312 would turn into 16. *length is written only on success and still holds the request
// after a failure.
bool Span(HArcFile* file, bool localOnly, uint64_t* offset, uint64_t* length) {
    if (file == nullptr || *length > UINT32_MAX) {
        return false;
    }
    auto amount = uint32_t(*length);
    if (!HArcFile::GetPhysicalAddressSpan(file, offset, &amount, localOnly)) {
        return false;
    }
    *length = amount;
    return true;
}

}  // namespace

class LocalityHelper::HArcFileSource : public LocalityHelper::Source {
public:
    // owned: the source holds the cell (and its reference on the record).
    HArcFileSource(HArcFile* file, bool owned) : m_file(file), m_owned(owned) {}
    // A lent handle stays the caller's to close; only the one made by Detach is released here.
    ~HArcFileSource() override {
        if (m_owned) {
            HArcFile::Release(m_file);
        }
    }
    bool GetPhysicalAddressSpan(uint64_t* offset, uint64_t* length) override {
        return Span(m_file, m_localOnly, offset, length);
    }
    const char* GetFileName() override { return m_file->m_record->m_name; }
    ArchiveHandle GetArchiveHandle() override { return GetFileInfo().m_archive; }
    const BlockEntry* GetBlockEntry() override { return &GetFileInfo().m_block; }
    // Describes the file anew on each call into the one m_location, so pointers and references
    // handed out earlier see the new contents.
    const FileLocation& GetFileInfo() override {
        DescribeFileLocality(m_file, &m_location);
        return m_location;
    }
    Korvanta::File::FileHandle* GetArchiveStorageEntry() override {
        return HArcFileAccessors::GetArchiveStorageEntry(m_file);
    }
    Korvanta::File::FileHandle* GetFileStorageEntry() override { return m_file->m_record->m_fileHandle; }
    std::unique_ptr<Source> Detach() override {
        // Makes a second handle on the same record, so the continuation can go on after the caller
        // has closed its own.
        HArcFile* held = HArcFile::Make(m_file->m_record);
        if (held == nullptr) {
            return nullptr;
        }
        auto copy = std::make_unique<HArcFileSource>(held, true);
        copy->m_localOnly = m_localOnly;
        return copy;
    }

private:
    HArcFile* m_file;
    bool m_owned;
    FileLocation m_location;
};

class LocalityHelper::PathSource : public LocalityHelper::Source {
public:
    // The file is only located here, not opened, and Valid reports the result; Run stops on it
    // before calling a handler.
    PathSource(ArchiveHandle archive, const char* name)
        : m_archive(archive), m_name(name != nullptr ? name : "") {
        m_found = LocateFile(archive, m_name.c_str(), nullptr, 0, &m_location);
    }
    ~PathSource() override { HArcFile::Release(m_file); }
    bool Valid() override { return m_found; }
    // Opens the file on the first call and keeps the handle for later ones, so requests that need
    // no mapping never open it.
    bool GetPhysicalAddressSpan(uint64_t* offset, uint64_t* length) override {
        if (m_file == nullptr && ArcFileOpenFileEx(m_archive, m_name.c_str(), nullptr, 0, &m_file, nullptr,
                                                   -1) == kOpenedNothing) {
            return false;
        }
        return Span(m_file, m_localOnly, offset, length);
    }
    const char* GetFileName() override { return m_name.c_str(); }
    ArchiveHandle GetArchiveHandle() override { return m_archive; }
    const BlockEntry* GetBlockEntry() override { return &m_location.m_block; }
    const FileLocation& GetFileInfo() override { return m_location; }
    Korvanta::File::FileHandle* GetArchiveStorageEntry() override { return m_location.m_storage; }
    // A file named by path has no handle of its own here, so without archive storage the locality
    // test takes it as local.
    Korvanta::File::FileHandle* GetFileStorageEntry() override { return nullptr; }
    std::unique_ptr<Source> Detach() override {
        // The copy locates the file again and opens its own handle when needed; the handle opened
        // here is not shared and goes with this source.
        auto copy = std::make_unique<PathSource>(m_archive, m_name.c_str());
        copy->m_localOnly = m_localOnly;
        return copy;
    }

private:
    ArchiveHandle m_archive;
    std::string m_name;
    FileLocation m_location;
    bool m_found = false;
    HArcFile* m_file = nullptr;
};

// The other two constructors come through here. The block entry is copied, so later calls on the
// source cannot change what Run decides by; with a null source it stays zeroed and Run returns
// false.
LocalityHelper::LocalityHelper(std::unique_ptr<Source> source, uint64_t offset, uint64_t length)
    : m_source(std::move(source)), m_offset(offset), m_length(length) {
    if (m_source != nullptr) {
        m_entry = *m_source->GetBlockEntry();
    }
}

// The handle is only lent, so it has to stay open for as long as this helper uses it.
LocalityHelper::LocalityHelper(HArcFile* file, uint64_t offset, uint64_t length)
    : LocalityHelper(std::make_unique<HArcFileSource>(file, false), offset, length) {}

LocalityHelper::LocalityHelper(ArchiveHandle archive, const char* name, uint64_t offset, uint64_t length)
    : LocalityHelper(std::make_unique<PathSource>(archive, name), offset, length) {}

}  // namespace System_Vessa
