// The archive and file helpers of the file layer tests.
#include "tests/archive/filelayers/FileLayerTestSupport.h"

#include <map>
#include <stdexcept>

#include "archive/ArcFile.h"
#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/RecordAreas.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/InitializeTables.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/IOLayer.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"
#include "core/string/Copy.h"

namespace FileLayerTest {

// Builds repeatable test data, reads and clears the error chain, and opens archives and archived
// files for the tests. OpenedArchive writes a fixture archive, gives its record a slot and owns
// the handle; OpenOnLayer opens an entry of such a record on a layer stack, and ReadAt reads
// through the result. FakeChunkValidationLayer registers a template layer and a base setter. Its
// functions share two function-local statics, the counts and a map from record to base, so a
// record's base has to be set before its first read.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    // The cycle is 13 * 7 = 91 bytes: 0 to 12 are zero, 13 to 90 take bits 16 to 23 of x, and 91
    // starts the next zero run. Each byte depends on its index and the seed alone, so a shorter
    // pattern is a prefix of a longer one.
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeated bytes keep the data compressible.
        bytes[i] = static_cast<uint8_t>((i / 13) % 7 == 0 ? 0 : (x >> 16));
    }
    return bytes;
}

std::string NewestMessage() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr && chain->m_message != nullptr ? chain->m_message : "";
}

int32_t NewestCode() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain != nullptr ? chain->m_code : 0;
}

std::string AllMessages() {
    std::string text;
    for (const Korvanta::File::ErrorRecord* record = Korvanta::File::GetErrorChain(); record != nullptr;
         record = record->m_next) {
        text += record->m_message != nullptr ? record->m_message : "";
        text += "\n";
    }
    return text;
}

void ClearErrors() {
    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::File::SetLastError(0);
}

uint32_t CountBusySlots() {
    uint32_t busy = 0;
    for (const ArchiveHandleSlot& slot : GetArchiveLibraryState().m_slots) {
        // A slot counts as busy if either half is still set, so one with its references gone but
        // its record left behind shows up too.
        if (slot.m_refCount.load() != 0 || slot.m_record.load() != nullptr) {
            ++busy;
        }
    }
    return busy;
}

void ArchiveTest::SetUp() {
    // A fatal failure in SetUp makes googletest skip the test body, so a slot left by something
    // earlier is not blamed on this test.
    ASSERT_EQ(CountBusySlots(), 0u);
    ClearErrors();
}

void ArchiveTest::TearDown() {
    Korvanta::Vessa::SetRepairOnDemandDisabled(false);
    EXPECT_EQ(CountBusySlots(), 0u) << "a file or archive reference was left behind";
    ClearErrors();
}

OpenedArchive::OpenedArchive(KvTest::ArchiveFixtureWriter& writer, const KvTest::TempDir& dir,
                             uint32_t openFlags, const std::string& fileName) {
    const std::string path = dir / fileName;
    writer.WriteFile(path);
    m_layout = writer.Layout();
    ArchiveRecord* record = AllocateArchiveRecord();
    HArcFile* file = nullptr;
    if (record == nullptr || !System_Vessa::OpenFileHandle(path.c_str(), 0, nullptr, &file)) {
        throw std::runtime_error("cannot open the fixture archive's file");
    }
    record->m_serial = NextArchiveSerial();
    Korvanta::String::Copy(record->m_name, path.c_str(), sizeof record->m_name);
    record->m_file = file;
    uint32_t slot = 0;
    if (!AllocateArchiveSlot(record, &slot)) {
        // No slot holds the record yet, so it is freed directly. Once a slot has it, the failure
        // path below gives up the reference instead. A throwing constructor never reaches the
        // destructor.
        FreeArchiveRecord(record);
        throw std::runtime_error("no archive slot");
    }
    ArchiveHandle handle = 0;
    // kOpenLoadTables is added whatever the caller passes, since Entry and OpenOnLayer look
    // entries up in the tables.
    if (!OpenArchive(record, openFlags | kOpenLoadTables, &handle)) {
        ReleaseArchivePtr(record);
        throw std::runtime_error("the fixture archive does not open");
    }
    NoteArchiveOpen(record, false);
    m_handle = handle;
    m_record = record;
}

OpenedArchive::~OpenedArchive() {
    Close();
}

void OpenedArchive::Close() {
    // The handle doubles as the open flag: zeroing it makes a second call do nothing, and m_record
    // is dropped with it because the record may be gone after the close.
    if (m_handle != 0) {
        ArcFileCloseArchive(m_handle);
        m_handle = 0;
        m_record = nullptr;
    }
}

BlockEntry OpenedArchive::Entry(uint32_t blockIndex) const {
    return GetBlockEntryByIndex(m_record, blockIndex);
}

HArcFile* OpenOnLayer(ArchiveRecord* archive, uint32_t blockIndex, const char* name, uint32_t openFlags,
                      uint32_t extraLayers, uint64_t foundIn) {
    return OpenOnLayer(archive, GetBlockEntryByIndex(archive, blockIndex), blockIndex, name, openFlags,
                       extraLayers, foundIn);
}

HArcFile* OpenOnLayer(ArchiveRecord* archive, const BlockEntry& entry, uint32_t blockIndex, const char* name,
                      uint32_t openFlags, uint32_t extraLayers, uint64_t foundIn) {
    FileRecord* record = System_Vessa::AllocateFileRecord(name, archive, entry, openFlags);
    if (record == nullptr) {
        return nullptr;
    }
    record->m_archive = archive;
    record->m_foundInArchive = foundIn;
    System_Vessa::IORequest request{};
    request.m_name = name;
    request.m_mode = openFlags;
    request.m_blockEntry = &entry;
    request.m_blockIndex = static_cast<int32_t>(blockIndex);
    HArcFile* file = nullptr;
    // The result is not looked at: file starts out null, and that is what the caller gets if the
    // open hands nothing back.
    System_Vessa::OpenRecordHandle(record, System_Vessa::kLayerArchiveFile | extraLayers, &request, &file);
    return file;
}

bool ReadAt(HArcFile* file, uint64_t offset, uint32_t amount, Bytes* out) {
    Bytes buffer(amount);
    uint32_t got = 0;
    if (!HArcFile::Read(file, buffer.data(), offset, amount, &got)) {
        return false;
    }
    // Cuts the buffer to what arrived: 100 bytes asked for and 40 read give 40 bytes. A failed
    // read returns earlier and leaves *out as it was.
    buffer.resize(got);
    *out = std::move(buffer);
    return true;
}

namespace {

std::map<FileRecord*, int64_t>& Bases() {
    static std::map<FileRecord*, int64_t> bases;
    return bases;
}

void SetBase(FileRecord* record, int64_t base) {
    Bases()[record] = base;
    FakeChunkValidationLayer::Seen().m_lastBase = base;
}

bool FakeOpen(const System_Vessa::IOLayer*, System_Vessa::IORequest* request) {
    auto& seen = FakeChunkValidationLayer::Seen();
    ++seen.m_opens;
    seen.m_lastParent = request->m_parent;
    seen.m_lastChunkSize = request->m_count;
    seen.m_lastMode = request->m_mode;
    return true;
}

bool FakeClose(const System_Vessa::IOLayer*, System_Vessa::IORequest* request) {
    ++FakeChunkValidationLayer::Seen().m_closes;
    // The map is keyed by address, so the entry must go with the record; otherwise a later record
    // at the same address would start with an old base.
    Bases().erase(request->m_record);
    System_Vessa::ReleaseRecordHandlers(request->m_record);
    return true;
}

bool FakeRead(const System_Vessa::IOLayer*, System_Vessa::IORequest* request) {
    ++FakeChunkValidationLayer::Seen().m_reads;
    FileRecord* record = request->m_record;
    auto base = Bases().find(record);
    if (base == Bases().end() || record->m_readEntry == nullptr) {
        return false;
    }
    // With a base of 4096, a request at offset 5000 reads the window at 904. The byte count goes
    // by pointer, so the entry can write back how much it read.
    return record->m_readEntry(record->m_ioHandler, request->m_buffer,
                               static_cast<uint64_t>(request->m_offset - base->second), &request->m_count);
}

constinit const System_Vessa::IOLayer kFakeTemplate =
    System_Vessa::MakeIOLayer(System_Vessa::kLayerChunkValidation, {
                                                                       {System_Vessa::kIOOpen, FakeOpen},
                                                                       {System_Vessa::kIOClose, FakeClose},
                                                                       {System_Vessa::kIORead, FakeRead},
                                                                   });

}  // namespace

FakeChunkValidationLayer::FakeChunkValidationLayer()
    : m_replacedLayer(System_Vessa::GetArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation)),
      m_replacedSetter(System_Vessa::GetValidationBaseSetter()) {
    // The initialisers have already saved the old layer and setter. The counts start again from
    // zero for each instance and stay readable after it is gone.
    Seen() = Counts{};
    System_Vessa::RegisterArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation, &kFakeTemplate);
    System_Vessa::RegisterValidationBaseSetter(SetBase);
}

FakeChunkValidationLayer::~FakeChunkValidationLayer() {
    System_Vessa::RegisterArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation, m_replacedLayer);
    System_Vessa::RegisterValidationBaseSetter(m_replacedSetter);
}

FakeChunkValidationLayer::Counts& FakeChunkValidationLayer::Seen() {
    static Counts counts;
    return counts;
}

}  // namespace FileLayerTest
