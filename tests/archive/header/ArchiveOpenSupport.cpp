// The header and table tests' open helper and fixture.
#include "tests/archive/header/ArchiveOpenSupport.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/OpenArchive.h"
#include "archive/header/RepairHooks.h"
#include "archive/tables/TableHooks.h"
#include "core/error/ErrorState.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/log/Log.h"
#include "core/string/Copy.h"

namespace HeaderTest {
namespace {

// Either sign makes a slot busy, so a reference left on a slot whose record is already gone is
// counted too.
uint32_t CountBusySlots() {
    uint32_t busy = 0;
    for (const ArchiveHandleSlot& slot : GetArchiveLibraryState().m_slots) {
        if (slot.m_refCount.load() != 0 || slot.m_record.load() != nullptr) {
            ++busy;
        }
    }
    return busy;
}

const Korvanta::File::ErrorRecord* Newest() {
    return Korvanta::File::GetErrorChain();
}

}  // namespace

// Copies the bytes into m_buffer and builds the memory file from that member. The file pointer
// starts as null, and Open leaves the object not Ok if it is still null afterwards.
OpenedArchive::OpenedArchive(const Bytes& bytes, uint32_t flags, const char* name) {
    EXPECT_TRUE(m_buffer.SetSize(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), m_buffer.Data());
    HArcFile* file = nullptr;
    EXPECT_TRUE(System_Vessa::CreateMemoryFileHandle(&file, &m_buffer));
    Open(file, flags, name);
}

OpenedArchive::OpenedArchive(HArcFile* file, uint32_t flags, const char* name) {
    Open(file, flags, name);
}

// Follows the order of a real open: a record with a serial, a slot, then flags, name and file, and
// only then the scan by OpenArchive, which works on what the record holds by that time. A null
// file leaves m_ok false and allocates nothing.
void OpenedArchive::Open(HArcFile* file, uint32_t flags, const char* name) {
    if (file == nullptr) {
        return;
    }
    m_record = AllocateArchiveRecord();
    m_record->m_serial = NextArchiveSerial();
    uint32_t slot = 0;
    EXPECT_TRUE(AllocateArchiveSlot(m_record, &slot));
    m_record->m_flags = flags;
    Korvanta::String::Copy(m_record->m_name, name, sizeof m_record->m_name);
    m_record->m_file = file;
    m_ok = OpenArchive(m_record, flags, &m_handle);
    // A successful scan is counted as one open, which the destructor's close ends. After a failed
    // one the record is released here, so m_record dangles and must not be used; Record() hides it
    // by answering null.
    if (m_ok) {
        NoteArchiveOpen(m_record, false);
    } else {
        ReleaseArchivePtr(m_record);
    }
}

// Closes only after a successful open, since Open has already released the record of a failed one.
OpenedArchive::~OpenedArchive() {
    if (m_ok) {
        EXPECT_TRUE(ArcFileCloseArchive(m_record->m_handle));
    }
}

// A read that comes up short yields a shorter vector, so callers should check the size before they
// index into it.
Bytes OpenedArchive::ReadArchiveBytes(uint64_t position, uint32_t length) const {
    Bytes bytes(length);
    uint32_t got = 0;
    EXPECT_TRUE(HArcFile::Read(m_record->m_file, bytes.data(), position, length, &got));
    bytes.resize(got);
    return bytes;
}

// The caller owns the returned reference and must pass it to an OpenedArchive or release it.
HArcFile* OpenDiskFile(const std::string& path) {
    HArcFile* file = nullptr;
    return System_Vessa::OpenFileHandle(path.c_str(), 0, nullptr, &file) ? file : nullptr;
}

// Truncates and rewrites the same file rather than replacing it, so a descriptor opened earlier
// reads the new bytes. The flush is checked because a buffered write may fail only at that point.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.flush());
}

// The message must match in full, and only records with the archive origin count. Records without
// a message are passed over.
int CountInChain(int32_t code, const std::string& message) {
    int count = 0;
    for (const Korvanta::File::ErrorRecord* r = Newest(); r != nullptr; r = r->m_next) {
        if (r->m_code == code && r->m_message != nullptr && message == r->m_message &&
            r->m_origin == Korvanta::File::kOriginArchive) {
            ++count;
        }
    }
    return count;
}

bool ChainHas(int32_t code, const std::string& message) {
    return CountInChain(code, message) > 0;
}

// Takes its own hold on the file record, then fills the link completely before hanging it on the
// handle. With no usable file it leaves the handle alone.
StreamedLook::StreamedLook(HArcFile* file) {
    EXPECT_NE(file, nullptr);
    if (file == nullptr || file->m_record == nullptr || file->m_record->m_fileHandle == nullptr) {
        return;
    }
    m_hold = HArcFile::Make(file->m_record);
    m_handle = file->m_record->m_fileHandle;
    m_link.m_ref.m_entry = reinterpret_cast<StorageEntry*>(&m_entry);
    m_link.m_info = m_handle->m_info;
    m_handle->m_streamLink = &m_link;
}

// The link is taken off before the hold is released, because that release may be the last one and
// end the handle's life.
StreamedLook::~StreamedLook() {
    if (m_handle != nullptr) {
        m_handle->m_streamLink = nullptr;
    }
    HArcFile::Release(m_hold);
}

int32_t NewestCode() {
    return Newest() != nullptr ? Newest()->m_code : -1;
}

std::string NewestMessage() {
    // A newest record without a message reads the same as an empty chain; NewestCode tells the two
    // apart with -1.
    return Newest() != nullptr && Newest()->m_message != nullptr ? Newest()->m_message : "";
}

int32_t NewestOrigin() {
    return Newest() != nullptr ? Newest()->m_origin : -1;
}

void ArchiveTest::SetUp() {
    ASSERT_EQ(CountBusySlots(), 0u) << "an earlier test left archives behind";
    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::File::SetLastError(0);
    Korvanta::Vessa::SetLastError(0);
    // The hooks have to be read before the null registrations below, or TearDown would put back
    // nulls.
    m_repairChunk = GetRepairChunkHook();
    m_loadAndVerify = GetLoadAndVerifyHook();
    m_describer = GetArchivedFileDescriber();
    m_extended = GetExtendedTableHooks();
    m_attributes = GetAttributesReader();
    // The tests here see the loader's own behaviour: whatever other parts of
    // the library registered is put aside until the test ends.
    RegisterRepairChunk(nullptr);
    RegisterLoadAndVerify(nullptr);
    RegisterArchivedFileDescriber(nullptr);
    RegisterExtendedTableHooks(nullptr);
    RegisterAttributesReader(nullptr);
    // The result is kept because a channel may have had no directory of its own; TearDown then
    // passes 0 instead of the buffer.
    m_hadLogDirectory = Korvanta::Log::GetChannelDirectory(Korvanta::Log::kRepairChannel, m_logDirectory,
                                                           sizeof m_logDirectory);
    const std::string directory = m_dir.Path().string() + "/";
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    reinterpret_cast<uintptr_t>(directory.c_str()));
}

void ArchiveTest::TearDown() {
    EXPECT_EQ(CountBusySlots(), 0u) << "the test left archives or references behind";
    // The log is closed while its folder still exists, since m_dir is destroyed only after
    // TearDown.
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    m_hadLogDirectory ? reinterpret_cast<uintptr_t>(m_logDirectory) : 0);
    // These two switches go back to fixed values, repair allowed and attributes read, not to what
    // they were before the test.
    Korvanta::Vessa::SetRepairOnDemandDisabled(false);
    SetReadAttributes(true);
    RegisterRepairChunk(m_repairChunk);
    RegisterLoadAndVerify(m_loadAndVerify);
    RegisterArchivedFileDescriber(m_describer);
    RegisterExtendedTableHooks(m_extended);
    RegisterAttributesReader(m_attributes);
    Korvanta::File::SetErrorChain(nullptr);
}

// Closing the logs first makes sure that what was written has reached the file. If there is no
// file, the stream has nothing to give and the text is empty.
std::string ArchiveTest::RepairLogText() {
    Korvanta::Log::CloseAll();
    std::ifstream in(m_dir / Korvanta::Log::kRepairLogName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace HeaderTest
