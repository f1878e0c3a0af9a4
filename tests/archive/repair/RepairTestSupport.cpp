// The fake streamed storage and the report hooks of the repair tests.
#include "tests/archive/repair/RepairTestSupport.h"

#include <cstdio>
#include <stdexcept>

#include "archive/repair/RepairReports.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace RepairTest {

// Registering comes last, when the path and the good copy are in place, because MakeRangeRemote
// uses both.
ServerStreaming::ServerStreaming(std::string path, Bytes server)
    : m_path(std::move(path)), m_server(std::move(server)) {
    Register();
}

ServerStreaming::~ServerStreaming() = default;

// Notes the range before anything can fail, so the tests can count refused marks too. The fetch
// happens at once, by copying the server's bytes over the file, and not at the next read.
bool ServerStreaming::MakeRangeRemote(Korvanta::File::FileHandle*, uint64_t offset, uint32_t length,
                                      uint32_t) {
    m_remote.push_back({offset, length});
    if (m_markFails) {
        return false;
    }
    // Subtracting avoids a sum that could wrap. With 1000 server bytes, 20 bytes from 990 exceed
    // the 10 left: nothing is written, but the mark still succeeds.
    if (!m_refetch || offset > m_server.size() || length > m_server.size() - offset) {
        return true;
    }
    std::FILE* file = std::fopen(m_path.c_str(), "r+b");
    if (file == nullptr) {
        throw std::runtime_error("cannot refetch into the archive");
    }
    std::fseek(file, long(offset), SEEK_SET);
    std::fwrite(m_server.data() + offset, 1, length, file);
    // Closing flushes the bytes, so the caller's next read finds them.
    std::fclose(file);
    return true;
}

StreamedFile::StreamedFile(HArcFile* file) {
    if (file == nullptr || file->m_record == nullptr || file->m_record->m_fileHandle == nullptr) {
        throw std::runtime_error("no handle to stream");
    }
    m_handle = file->m_record->m_fileHandle;
    m_link.m_ref.m_entry = reinterpret_cast<StorageEntry*>(&m_entry);
    m_link.m_info = m_handle->m_info;
    // The handle points into this object, which must therefore stay where it is for as long as the
    // file is used as streamed.
    m_handle->m_streamLink = &m_link;
}

StreamedFile::~StreamedFile() {
    // The handle must still be open here, so this object has to go before its archive.
    m_handle->m_streamLink = nullptr;
}

// One list for the whole program, created on first use and shared by the hooks and the tests.
std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}

namespace {

void Detected(const char* kind, int64_t where, uint32_t amount) {
    Reports().push_back("detected " + std::string(kind) + " " + std::to_string(where) + " " +
                        std::to_string(amount));
}

void Repaired(const char* tag, int64_t where, uint32_t amount) {
    Reports().push_back("repaired " + std::string(tag) + " " + std::to_string(where) + " " +
                        std::to_string(amount));
}

void Failed(const char* tag, int64_t where, uint32_t amount, const char* reason) {
    Reports().push_back("failed " + std::string(tag) + " " + std::to_string(where) + " " +
                        std::to_string(amount) + " " + reason);
}

}  // namespace

void InstallReportHooks() {
    Reports().clear();
    // The failed hook stands in the middle, between detected and repaired.
    Korvanta::Vessa::SetRepairReportCallbacks(Detected, Failed, Repaired);
}

}  // namespace RepairTest
