// The archive, file and log helpers of the chunk validation and repair tests.
#include "tests/archive/validation/ChunkTestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "archive/handles/ArchiveRecord.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace ChunkTest {

// Writes a version 3 archive with raw chunks to disk, damages single bytes of it, opens its files
// with chunk validation and gathers what the repair log and the error chain report. A test takes
// an offset from DataOffset or DigestOffset, hands it to Spoil and then reads through
// OpenValidated. The image kept in memory is read before any damage, so repaired bytes can be
// compared with it. RepairLogInto redirects the log for as long as it lives.
ChunkedArchive::ChunkedArchive(const std::vector<std::pair<std::string, Bytes>>& files,
                               const KvTest::TempDir& dir)
    : m_path(dir / "chunked.vsa") {
    m_writer.SetFormatVersion(3);
    m_writer.SetRawChunkSize(kChunk);
    for (const auto& [name, data] : files) {
        m_writer.AddFile(name, data);
    }
    m_archive = std::make_unique<FileLayerTest::OpenedArchive>(m_writer, dir, 0, "chunked.vsa");
    std::ifstream in(m_path, std::ios::binary);
    m_image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t ChunkedArchive::DataOffset(uint32_t block) const {
    return m_archive->Layout().m_archiveOffset + m_archive->Entry(block).m_position;
}

// The digests follow the stored bytes directly: data at offset 32 with a stored size of 100 puts
// them at 132.
uint64_t ChunkedArchive::DigestOffset(uint32_t block) const {
    return DataOffset(block) + m_archive->Entry(block).m_storedSize;
}

// Inverts the byte, so the value is sure to change: 0x41 becomes 0xBE. A second call with the same
// offset restores it.
void ChunkedArchive::Spoil(uint64_t fileOffset) const {
    std::fstream file(m_path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(static_cast<std::streamoff>(fileOffset));
    char byte = 0;
    file.read(&byte, 1);
    byte = static_cast<char>(~byte);
    // The read moved the position by one, and a file stream needs a seek between reading and
    // writing.
    file.seekp(static_cast<std::streamoff>(fileOffset));
    file.write(&byte, 1);
    if (!file) {
        throw std::runtime_error("cannot spoil the archive");
    }
}

// Answers null when either step fails; if the validation cannot be set up, the file opened first
// is released here. A chunk size of 0 takes the one from the archive's header.
HArcFile* OpenValidated(ArchiveRecord* archive, uint32_t block, const char* name, uint32_t openFlags,
                        uint32_t chunkSize) {
    HArcFile* file = FileLayerTest::OpenOnLayer(archive, block, name, openFlags);
    if (file == nullptr) {
        return nullptr;
    }
    FileRecord* validation = nullptr;
    if (!System_Vessa::OpenSubRangeHandleWithRepair(
            file->m_record, chunkSize != 0 ? chunkSize : archive->m_header.m_rawChunkSize, openFlags,
            &validation)) {
        HArcFile::Release(file);
        return nullptr;
    }
    return file;
}

RepairLogInto::RepairLogInto(const KvTest::TempDir& dir) : m_dir(dir.Path().string() + "/") {
    char previous[1024] = {};
    m_hadDirectory =
        Korvanta::Log::GetChannelDirectory(Korvanta::Log::kRepairChannel, previous, sizeof previous);
    m_previous = previous;
    // Closes open logs before the directory changes, so that later lines go to a file in the new
    // one.
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    reinterpret_cast<uintptr_t>(m_dir.c_str()));
}

// Puts the earlier directory back, or passes 0 if none was set.
RepairLogInto::~RepairLogInto() {
    Korvanta::Log::CloseAll();
    Korvanta::Log::SetChannelOption(Korvanta::Log::kRepairChannel, Korvanta::Log::kOptionDirectory,
                                    m_hadDirectory ? reinterpret_cast<uintptr_t>(m_previous.c_str()) : 0);
}

std::string RepairLogInto::Text() const {
    // Closing the logs first gets all lines into the file; if there is no file, the text is empty.
    Korvanta::Log::CloseAll();
    std::ifstream in(m_dir + Korvanta::Log::kRepairLogName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks the whole chain, not just its newest record. Records without a message are skipped, since
// a string cannot be built from null.
int CountInChain(int32_t code, const std::string& part) {
    int count = 0;
    for (const Korvanta::File::ErrorRecord* record = Korvanta::File::GetErrorChain(); record != nullptr;
         record = record->m_next) {
        if (record->m_code == code && record->m_message != nullptr &&
            std::string(record->m_message).find(part) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace ChunkTest
