// The fixture archive and archived-file helpers of the handler tests.
#include "tests/archive/sectors/SectorTestSupport.h"

#include <fstream>
#include <stdexcept>

#include "archive/records/RecordAreas.h"
#include "archive/records/SectorSizing.h"
#include "archive/sectors/SectorReadHandler.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/string/Copy.h"

namespace SectorTest {

// Sets up by hand what the handler tests need: a fixture archive written to disk with a bare
// archive record over it, and single file records whose handlers sit on the archive's file.
// FixtureArchive takes positions from the writer's layout and the sector size from the written
// header. ArchivedFile turns one block entry, with any overrides, into a record with its areas,
// I/O handler and error handler, and sends reads through the record's entry pointer. The archive
// must outlive its files, since they point at its record. Test data come from a seeded generator,
// so runs can be repeated.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // The generator steps at every index, also where its value is not used, so a byte depends
        // on the seed and its position but not on the size asked for.
        x = x * 1103515245u + 12345u;
        // Runs of repeats and of zeros keep every coder busy.
        const uint32_t phase = uint32_t(i / 97) % 4;
        // Four stretches of 97 bytes in turn: 0 to 96 from the generator, 97 to 193 a cycle of
        // seven values, 194 to 290 zeros, 291 to 387 letters, and from 388 again.
        bytes[i] = phase == 0   ? uint8_t(x >> 24)
                   : phase == 1 ? uint8_t(i % 7)
                   : phase == 2 ? 0
                                : uint8_t('a' + i % 26);
    }
    return bytes;
}

// Gives the text of the first record in the chain only, or an empty string if there is no record
// or it has no text.
std::string ErrorText() {
    const Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain && chain->m_text ? chain->m_text : "";
}

// The chain and the last error code are kept separately, so both are reset.
void ClearErrors() {
    Korvanta::File::SetErrorChain(nullptr);
    Korvanta::File::SetLastError(0);
}

FixtureArchive::FixtureArchive(KvTest::ArchiveFixtureWriter& writer, const KvTest::TempDir& dir,
                               const std::string& fileName)
    : m_path(dir / fileName) {
    writer.WriteFile(m_path);
    m_layout = writer.Layout();
    m_archive = AllocateArchiveRecord();
    HArcFile* file = nullptr;
    if (!m_archive || !System_Vessa::OpenFileHandle(m_path.c_str(), 0, nullptr, &file)) {
        throw std::runtime_error("cannot open the fixture archive");
    }
    // The archive may start some way into its file. With this base on the file's record, block
    // positions can be used as they are.
    file->m_record->m_baseOffset = int64_t(m_layout.m_archiveOffset);
    m_archive->m_file = file;
    m_archive->m_baseOffset = int64_t(m_layout.m_archiveOffset);
    const Bytes bytes = ReadBack(m_layout.m_archiveOffset + 14, 2);
    // The header's 16-bit little-endian shift at offset 14 sets the sector size: 0 gives 512, 3
    // gives 4096.
    m_archive->m_sectorSize = 512u << (bytes[0] | bytes[1] << 8);
    // The four bytes at offset 108 end at 112, so a shorter header does not have the field and the
    // record's value is left alone.
    if (m_layout.m_headerSize >= 112) {
        const Bytes chunk = ReadBack(m_layout.m_archiveOffset + 108, 4);
        m_archive->m_header.m_rawChunkSize =
            chunk[0] | chunk[1] << 8 | chunk[2] << 16 | uint32_t(chunk[3]) << 24;
    }
    Korvanta::String::Copy(m_archive->m_name, m_path.c_str(), sizeof m_archive->m_name);
}

FixtureArchive::~FixtureArchive() {
    FreeArchiveRecord(m_archive);
}

// Block positions count from the archive's start, while Patch and ReadBack want offsets in the
// file. An index outside the block table throws.
uint64_t FixtureArchive::FileOffsetOf(uint32_t blockIndex) const {
    return m_layout.m_archiveOffset + m_layout.m_blockTable.at(blockIndex).m_position;
}

// Opening for both reading and writing keeps the existing content, so only the given bytes are
// replaced. A failed open, seek or write leaves the stream in a failed state, which the check
// after the flush turns into an exception.
void FixtureArchive::Patch(uint64_t fileOffset, const Bytes& bytes) const {
    std::fstream file(m_path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(fileOffset));
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot patch the fixture archive");
    }
}

// Returns fewer bytes than asked when the file ends early, and none if it cannot be opened, so
// callers must not count on the length.
Bytes FixtureArchive::ReadBack(uint64_t fileOffset, size_t length) const {
    std::ifstream file(m_path, std::ios::binary);
    file.seekg(std::streamoff(fileOffset));
    Bytes bytes(length);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(length));
    bytes.resize(size_t(file.gcount()));
    return bytes;
}

ArchivedFile::ArchivedFile(const FixtureArchive& archive, uint32_t blockIndex, const std::string& name,
                           const FileOptions& options) {
    const KvTest::FixtureBlockEntry& entry = archive.Layout().m_blockTable.at(blockIndex);
    BlockEntry block{};
    block.m_position = entry.m_position;
    // A negative option means the block's real value; zero or more replaces it, which lets a test
    // claim sizes the archive does not have.
    block.m_storedSize = options.m_storedSize >= 0 ? uint64_t(options.m_storedSize) : entry.m_storedSize;
    block.m_fileSize = options.m_fileSize >= 0 ? uint64_t(options.m_fileSize) : entry.m_fileSize;
    block.m_flags = entry.m_flags;
    ArchiveRecord* owner = archive.Archive();
    System_Vessa::RecordAreaSizes sizes = System_Vessa::HandlerRoom();
    if (options.m_tableArea) {
        sizes.m_sectorTableWords = System_Vessa::SectorTableWords(block, owner->m_sectorSize, 0);
    }
    m_record = System_Vessa::AllocateRecordWithAreas(name.c_str(), sizes);
    if (!m_record) {
        throw std::runtime_error("no memory for a file record");
    }
    // The record is filled in before the handler is constructed, since the handler is given this
    // record as its owner.
    m_record->m_block = block;
    m_record->m_blockIndex = int32_t(blockIndex);
    m_record->m_archive = owner;
    const System_Vessa::ArchivedRecordAreas* areas = System_Vessa::RecordAreas(m_record);
    System_Vessa::IOHandlerPlacement placement{};
    placement.m_owner = m_record;
    // Reads go down to the record of the archive's file, with the block's position as the base
    // within it.
    placement.m_underlying = owner->m_file->m_record;
    placement.m_baseOffset = int64_t(block.m_position);
    placement.m_sectorTable = areas->m_sectorTable;
    placement.m_sectorTableWords = areas->m_sectorTableWords;
    if (!System_Vessa::ConstructIOHandler(m_record, options.m_kind, placement)) {
        // The destructor does not run for an object whose constructor throws, so the record is
        // freed here.
        FileRecord::Free(m_record);
        throw std::runtime_error("no handler");
    }
    if (options.m_errorHandler) {
        m_record->m_errorHandler = options.m_errorHandler;
        m_ownErrorHandler = false;
    } else {
        System_Vessa::ConstructErrorHandler(m_record, Korvanta::Vessa::ErrorHandlerKind::kPlain);
    }
}

// A handler supplied by the test is taken off the record first, so that releasing the record's
// handlers does not reach an object the record does not own. The record itself goes last.
ArchivedFile::~ArchivedFile() {
    if (!m_ownErrorHandler) {
        m_record->m_errorHandler = nullptr;
    }
    System_Vessa::ReleaseRecordHandlers(m_record);
    FileRecord::Free(m_record);
}

System_Vessa::IOHandler* ArchivedFile::Handler() const {
    return m_record->m_ioHandler;
}

// Null when the record's handler is not of the sector family.
System_Vessa::SectorReadHandler* ArchivedFile::Sector() const {
    return dynamic_cast<System_Vessa::SectorReadHandler*>(m_record->m_ioHandler);
}

// An offset beyond the file size fails, while one exactly at the end succeeds with nothing read.
// The amount is clamped before the entry is called, and got stays 0 on every failure. Going
// through the record's entry pointer matters: a sector file's first read loads its tables there.
bool ArchivedFile::ReadInto(uint64_t offset, uint32_t amount, uint8_t* buffer, uint32_t* got) const {
    *got = 0;
    if (offset > m_record->m_block.m_fileSize) {
        return false;
    }
    uint32_t count = Handler()->ClampReadAmount(amount, m_record, offset);
    if (count == 0) {
        return true;
    }
    if (!m_record->m_readEntry(Handler(), buffer, offset, &count)) {
        return false;
    }
    *got = count;
    return true;
}

// The buffer starts out as 0xCC, so a byte the read left unwritten shows up in a comparison.
// Afterwards it is cut to what was read, or to nothing on failure.
bool ArchivedFile::Read(uint64_t offset, uint32_t amount, Bytes* out) const {
    out->assign(amount, 0xCC);
    uint32_t got = 0;
    const bool ok = ReadInto(offset, amount, out->data(), &got);
    out->resize(ok ? got : 0);
    return ok;
}

}  // namespace SectorTest
